// The entries of one game file as the browser shows them: the outputs that
// the core's listing mode reports for it (nothing is written), grouped by the
// archive member they come from and arranged in a tree by folder. The model
// holds names and sizes, never data, and is toolkit-free: both dialogs show
// it, the Qt one as a tree view, the Windows one as folders beside a list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "job/entry_filter.h"
#include "job/job_context.h"

namespace tova {

// One output of the listing, copied out of its report.
struct ListedOutput {
  std::string kind;
  bool sizeKnown = false;
  uint64_t size = 0;
  bool hasMember = false;
  std::string member;        // the archive member (UTF-8, '/' between components)
  uint32_t memberIndex = 0;  // its index in the archive
  std::string output;        // the path below the output base (exact)
  uint64_t bytes = 0;
  uint32_t ordinal = 0;      // its place among its entry's outputs (set by the model)
};

ListedOutput ListedOutputFromReport(const OutputReport& report);
// The record the command line's listing prints for the output.
std::string ListedOutputRecord(const ListedOutput& output);

inline constexpr uint32_t kNoNode = 0xFFFFFFFF;

// A node of the tree: a folder, an entry (the first output of a member, or
// of the file itself) or one more output of an entry (a CHR sheet's frames
// and list, a nested image's output), which is a child of its entry.
struct EntryNode {
  uint32_t parent = kNoNode;
  std::vector<uint32_t> children;
  std::string name;            // shown: the member's or output's last component (UTF-8)
  bool folder = false;
  uint32_t output = kNoNode;   // the output it shows; none for a folder
  bool checkable = false;      // archive members and folders; further outputs follow their entry
  bool checked = false;        // an entry's own state; a folder's is derived
  bool shown = true;           // taken by the filter text (a folder: something below it is)
};

enum class CheckState { Unchecked, Partial, Checked };

class EntryModel {
 public:
  EntryModel();

  // Appends outputs in listing order; the nodes they make are numbered from
  // the old NodeCount() on, and each is shown as the filter text says.
  void Append(std::vector<ListedOutput>&& batch);
  void Clear();

  uint32_t NodeCount() const { return static_cast<uint32_t>(nodes_.size()); }
  const EntryNode& Node(uint32_t index) const { return nodes_[index]; }
  const ListedOutput& Output(uint32_t index) const { return outputs_[index]; }
  uint32_t OutputCount() const { return static_cast<uint32_t>(outputs_.size()); }
  static constexpr uint32_t kRoot = 0;

  // Entries (not folders, not further outputs) and the sum of their known
  // sizes; with `shownOnly`, of those the filter text takes.
  uint32_t EntryCount(bool shownOnly) const;
  uint64_t TotalSize(bool shownOnly) const;

  // The command line's pattern rules, one pattern or several separated by
  // spaces; empty shows everything. False (nothing changed) when a pattern
  // is not valid UTF-8.
  bool SetFilterText(const std::string& text);

  CheckState StateOf(uint32_t node) const;
  // Checks or unchecks an entry, or every shown entry below a folder.
  void SetChecked(uint32_t node, bool checked);
  // Checks every shown entry.
  void CheckAllShown(bool checked);
  uint32_t CheckedCount() const { return checkedCount_; }
  // Chooses the checked entries by index in `filter`. False when none is
  // checked.
  bool FillEntryFilter(EntryFilter* filter) const;

 private:
  uint32_t FolderFor(const std::string& member, std::string* leaf);
  uint32_t ChildFolder(uint32_t parent, const std::string& name);
  bool Takes(const ListedOutput& output);
  void Reshow(uint32_t node);

  std::vector<EntryNode> nodes_;
  std::vector<ListedOutput> outputs_;
  std::vector<uint32_t> entries_;  // entry nodes in order
  uint32_t lastEntry_ = kNoNode;
  bool lastHasMember_ = false;
  uint32_t lastMemberIndex_ = 0;
  uint32_t checkedCount_ = 0;
  EntryFilter pattern_;
};

// Lists `path` as a run with `imageFormat` into an empty `outputBase` would
// name its outputs, on the calling thread (the browser's worker). Outputs
// are handed to `deliver` in batches of `batchSize` as they come, the last
// one (possibly empty) at the end; `stop` is polled at the job's
// check points. False, with the message in *failure, when no job can be
// made; the listing's log lines are collected in *log.
using EntryBatchFunction = void (*)(void* userData, std::vector<ListedOutput>* batch);
bool ListEntries(const std::string& path, const char* outputBase, int imageFormat,
                 uint32_t batchSize, EntryBatchFunction deliver, void* userData,
                 const std::atomic<bool>* stop, std::vector<std::string>* log,
                 std::string* failure);

}  // namespace tova
