/*
 * Turns the outputs that a listing job reports into a folder tree whose entries can be filtered
 * and checked. `ListEntries` runs the job and hands copied outputs over in batches, and
 * `EntryModel::Append` files each one under its archive folders. Nodes, outputs and entries refer
 * to each other by index, so growing the vectors leaves those links intact. Filtering only flips
 * the nodes' `shown` flags and leaves check marks alone. `FillEntryFilter` finally turns the check
 * marks into member indexes for a later run.
 */
#include "ui/common/entry_model.h"

#include "job/output_listing.h"
#include "platform/platform.h"
#include "runtime/sjis_text.h"
#include "ui/common/job_request.h"

namespace tova {

ListedOutput ListedOutputFromReport(const OutputReport& report) {
  ListedOutput output;
  output.kind = report.kind ? report.kind : "data";
  output.sizeKnown = report.sizeKnown;
  output.size = report.size;
  // An empty member name and no member look alike once copied into a string, so the null test is
  // kept as a flag.
  output.hasMember = report.member != nullptr;
  if (report.member) output.member = report.member;
  output.memberIndex = report.memberIndex;
  if (report.relativePath) output.output = report.relativePath;
  output.bytes = report.bytes;
  return output;
}

// The report borrows the strings of `output` by pointer, so `output` has to outlive the
// `ListingRecord` call. A missing member goes back to null, while the relative path is passed as
// an empty string when there was none.
std::string ListedOutputRecord(const ListedOutput& output) {
  OutputReport report{};
  report.kind = output.kind.c_str();
  report.member = output.hasMember ? output.member.c_str() : nullptr;
  report.relativePath = output.output.c_str();
  report.sizeKnown = output.sizeKnown;
  report.size = output.size;
  report.bytes = output.bytes;
  report.memberIndex = output.memberIndex;
  return ListingRecord(report, false);
}

namespace {

// The last component of a path with `separator` between components.
std::string LastComponent(const std::string& path, char separator) {
  const size_t split = path.rfind(separator);
  return split == std::string::npos ? path : path.substr(split + 1);
}

}  // namespace

EntryModel::EntryModel() { Clear(); }

void EntryModel::Clear() {
  // Node 0 is the root and exists even in an empty model. `pattern_` is kept, so outputs appended
  // after a clear are still filtered by the last text.
  nodes_.assign(1, EntryNode{});
  nodes_[0].folder = true;
  nodes_[0].checkable = true;
  outputs_.clear();
  entries_.clear();
  lastEntry_ = kNoNode;
  checkedCount_ = 0;
}

uint32_t EntryModel::ChildFolder(uint32_t parent, const std::string& name) {
  // Members arrive grouped by folder in most archives: look from the end.
  const std::vector<uint32_t>& children = nodes_[parent].children;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (nodes_[*it].folder && nodes_[*it].name == name) return *it;
  }
  EntryNode folder;
  folder.parent = parent;
  folder.name = name;
  folder.folder = true;
  folder.checkable = true;
  // A new folder starts hidden; `Append` reveals it once a shown entry lands somewhere below it.
  folder.shown = false;
  const uint32_t index = NodeCount();
  // This may move the node storage and leave `children` dangling, so the parent is looked up again
  // by index below.
  nodes_.push_back(std::move(folder));
  nodes_[parent].children.push_back(index);
  return index;
}

uint32_t EntryModel::FolderFor(const std::string& member, std::string* leaf) {
  uint32_t folder = kRoot;
  size_t start = 0;
  for (size_t slash = member.find('/'); slash != std::string::npos;
       start = slash + 1, slash = member.find('/', start)) {
    // Empty components make no folder: "a//b.png" gives folder "a" and leaf "b.png".
    if (slash > start) folder = ChildFolder(folder, member.substr(start, slash - start));
  }
  *leaf = member.substr(start);
  return folder;
}

bool EntryModel::Takes(const ListedOutput& output) {
  if (!FiltersEntries(&pattern_)) return true;
  if (!output.hasMember) return true;  // a file itself is never filtered
  std::string native = output.member;
  // The pattern is matched against the name with the platform's separator, so a copy is converted
  // and the stored member keeps its '/'.
  for (char& c : native) {
    if (c == '/') c = platform::kPathSeparator;
  }
  return IsEntryChosen(&pattern_, native.c_str());
}

void EntryModel::Append(std::vector<ListedOutput>&& batch) {
  for (ListedOutput& listed : batch) {
    const uint32_t outputIndex = OutputCount();
    outputs_.push_back(std::move(listed));
    const ListedOutput& output = outputs_.back();
    EntryNode node;
    node.output = outputIndex;
    // Only neighbouring outputs are grouped: member indexes 3, 3, 4 make an entry, a child of it
    // and a second entry. Outputs without a member all count as one entry while they follow each
    // other. The last entry is remembered between calls, so an entry split over two batches still
    // stays together.
    const bool sameEntry = lastEntry_ != kNoNode && lastHasMember_ == output.hasMember &&
                           (!output.hasMember || lastMemberIndex_ == output.memberIndex);
    // The entry's first output keeps ordinal 0, so its first child, added while `children` is
    // empty, gets 1.
    if (sameEntry) {
      // One more output of the entry: a frame, a list, a nested image.
      outputs_.back().ordinal = static_cast<uint32_t>(nodes_[lastEntry_].children.size()) + 1;
      node.parent = lastEntry_;
      node.name = LastComponent(output.output, platform::kPathSeparator);
      node.shown = nodes_[lastEntry_].shown;
      nodes_[lastEntry_].children.push_back(NodeCount());
      nodes_.push_back(std::move(node));
      continue;
    }
    std::string leaf;
    if (output.hasMember) {
      node.parent = FolderFor(output.member, &leaf);
      node.name = leaf;
      node.checkable = true;
    } else {
      node.parent = kRoot;
      node.name = LastComponent(output.output, platform::kPathSeparator);
    }
    node.shown = Takes(output);
    const uint32_t index = NodeCount();
    lastEntry_ = index;
    lastHasMember_ = output.hasMember;
    lastMemberIndex_ = output.memberIndex;
    entries_.push_back(index);
    nodes_[node.parent].children.push_back(index);
    const bool shown = node.shown;
    const uint32_t parent = node.parent;
    nodes_.push_back(std::move(node));
    // Reveals the folders above a shown entry. The climb can stop at the first shown one, because
    // a shown folder has only shown folders above it.
    for (uint32_t up = parent; shown && up != kNoNode && !nodes_[up].shown; up = nodes_[up].parent)
      nodes_[up].shown = true;
  }
}

uint32_t EntryModel::EntryCount(bool shownOnly) const {
  if (!shownOnly) return static_cast<uint32_t>(entries_.size());
  uint32_t count = 0;
  for (uint32_t entry : entries_) count += nodes_[entry].shown ? 1 : 0;
  return count;
}

uint64_t EntryModel::TotalSize(bool shownOnly) const {
  uint64_t total = 0;
  // Just the first output of each entry is counted; the sizes of its children are not added.
  for (uint32_t entry : entries_) {
    const ListedOutput& output = outputs_[nodes_[entry].output];
    if (output.sizeKnown && (!shownOnly || nodes_[entry].shown)) total += output.size;
  }
  return total;
}

bool EntryModel::SetFilterText(const std::string& text) {
  // Patterns are collected aside, so an invalid one returns before the model has changed. Repeated
  // spaces give empty pieces, which are skipped.
  EntryFilter filter;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && !AddEntryPattern(&filter, text.substr(start, end - start), false))
      return false;
    start = end + 1;
  }
  // Has to come before the loop below, since `Takes` reads `pattern_`.
  pattern_ = std::move(filter);
  // Everything is hidden first, because the upward climb stops at a shown folder and a stale flag
  // would cut it short.
  for (EntryNode& node : nodes_) node.shown = false;
  nodes_[kRoot].shown = true;
  for (uint32_t entry : entries_) {
    EntryNode& node = nodes_[entry];
    node.shown = Takes(outputs_[node.output]);
    for (uint32_t child : node.children) nodes_[child].shown = node.shown;
    for (uint32_t up = node.parent; node.shown && up != kNoNode && !nodes_[up].shown;
         up = nodes_[up].parent)
      nodes_[up].shown = true;
  }
  return true;
}

CheckState EntryModel::StateOf(uint32_t index) const {
  const EntryNode& node = nodes_[index];
  if (!node.folder) return node.checked ? CheckState::Checked : CheckState::Unchecked;
  bool any = false;
  // Hidden entries count too: with three entries of which the filter shows two, checking the
  // folder leaves it Partial. A folder without checkable entries is Unchecked, as `any` stays
  // false.
  bool all = true;
  // A folder's state comes from the entries below it, walked without recursion.
  std::vector<uint32_t> pending(node.children.begin(), node.children.end());
  while (!pending.empty()) {
    const EntryNode& next = nodes_[pending.back()];
    pending.pop_back();
    if (next.folder) {
      pending.insert(pending.end(), next.children.begin(), next.children.end());
    } else if (next.checkable && next.checked) {
      any = true;
    } else if (next.checkable) {
      all = false;
    }
  }
  if (!any) return CheckState::Unchecked;
  return all ? CheckState::Checked : CheckState::Partial;
}

// Hidden children are skipped on the way down, so their marks survive, but the starting node
// itself is not tested for being shown.
void EntryModel::SetChecked(uint32_t index, bool checked) {
  std::vector<uint32_t> pending{index};
  while (!pending.empty()) {
    EntryNode& node = nodes_[pending.back()];
    pending.pop_back();
    if (node.folder) {
      for (uint32_t child : node.children) {
        if (nodes_[child].shown) pending.push_back(child);
      }
    } else if (node.checkable && node.checked != checked) {
      node.checked = checked;
      // Reached only when the mark really changes, which keeps the count exact when the same state
      // is set twice. Adding -1 to the unsigned count wraps to a subtraction of one.
      checkedCount_ += checked ? 1 : -1;
    }
  }
}

void EntryModel::CheckAllShown(bool checked) { SetChecked(kRoot, checked); }

// Checked entries that the filter text hides are chosen as well.
bool EntryModel::FillEntryFilter(EntryFilter* filter) const {
  if (!filter) return false;
  bool any = false;
  for (uint32_t entry : entries_) {
    const EntryNode& node = nodes_[entry];
    if (node.checkable && node.checked) {
      ChooseEntryIndex(filter, outputs_[node.output].memberIndex);
      any = true;
    }
  }
  return any;
}

namespace {

// State shared by the job's callbacks, which get it as their `void*`. It lives on the stack of
// `ListEntries`, so it is valid only until that returns.
struct ListingRun {
  std::vector<ListedOutput> batch;
  uint32_t batchSize;
  EntryBatchFunction deliver;
  void* userData;
  const std::atomic<bool>* stop;
  std::vector<std::string>* log;
  int imageFormat;
};

void CollectOutput(void* user, const OutputReport* report) {
  ListingRun* run = static_cast<ListingRun*>(user);
  run->batch.push_back(ListedOutputFromReport(*report));
  if (run->batch.size() >= run->batchSize) {
    run->deliver(run->userData, &run->batch);
    // The receiver may have moved the vector's contents away; clearing puts it back into a known
    // empty state for the next batch.
    run->batch.clear();
  }
}

int QueryStop(void* user) {
  const ListingRun* run = static_cast<const ListingRun*>(user);
  // Without a stop flag the listing runs to its end.
  return run->stop && run->stop->load() ? 1 : 0;
}

int QueryFormat(void* user) { return static_cast<const ListingRun*>(user)->imageFormat; }

void CollectLog(void* user, const char* message, const char* name) {
  ListingRun* run = static_cast<ListingRun*>(user);
  if (run->log) run->log->push_back(LogLineText(message, name));
}

}  // namespace

bool ListEntries(const std::string& path, const char* outputBase, int imageFormat,
                 uint32_t batchSize, EntryBatchFunction deliver, void* userData,
                 const std::atomic<bool>* stop, std::vector<std::string>* log,
                 std::string* failure) {
  const char* message = nullptr;
  ConversionJob* job = CreateJobForInputs({path}, outputBase, &message);
  if (!job) {
    if (failure) *failure = message ? message : "";
    return false;
  }
  // A batch size of 0 is taken as 1, so each output is delivered by itself.
  ListingRun run{{}, batchSize ? batchSize : 1, deliver, userData, stop, log, imageFormat};
  JobContext* context = job->jobContext;
  context->listOnly = true;
  context->listNamesOnly = true;
  SetShowOutput(context, CollectOutput, &run);
  SetStopQuery(context, QueryStop, &run);
  SetImageFormatQuery(context, QueryFormat, &run);
  SetLogMessage(context, CollectLog, &run);
  RunConversionJob(job);
  // Delivers what is left below a full batch. This and the true result follow a stopped run too,
  // so true does not mean that the listing is complete.
  deliver(userData, &run.batch);
  return true;
}

}  // namespace tova
