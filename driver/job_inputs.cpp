#include "driver/job_inputs.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "runtime/display_path.h"
#include "runtime/memory.h"
#include "runtime/sjis_text.h"
#include "runtime/strings.h"

namespace tova {
namespace {

const SjisText kOpenFailed{u8"ファイルが開けませんでした(抽出スレッド最上位)"};

constexpr char kSeparator = platform::kPathSeparator;

// A heap text made of up to three pieces; none when memory runs out.
char* JoinText(const char* a, const char* b, const char* c = "") {
  const uint32_t la = StrLength(a), lb = StrLength(b), lc = StrLength(c);
  char* text = static_cast<char*>(MemAlloc(size_t{la} + lb + lc + 1));
  if (!text) return nullptr;
  MemCopy(text, a, la);
  MemCopy(text + la, b, lb);
  MemCopy(text + la + lb, c, lc);
  text[la + lb + lc] = '\0';
  return text;
}

// Takes ownership of both texts (also when it fails).
int AddInput(JobInputList* list, char* path, char* baseSuffix) {
  if (!path) {
    MemFree(baseSuffix);
    return 0;
  }
  if (list->count == list->capacity) {
    const uint32_t capacity = list->capacity ? list->capacity * 2 : 16;
    auto* items = static_cast<JobInput*>(MemRealloc(list->items, sizeof(JobInput) * capacity));
    if (!items || capacity < list->capacity) {
      MemFree(path);
      MemFree(baseSuffix);
      return 0;
    }
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = JobInput{path, baseSuffix};
  return 1;
}

// What a folder walk passes over: the directories where this job writes.
struct WalkSkips {
  platform::FileIdentity outputs[2];
  uint32_t count;
};

bool IsSkippedDirectory(const WalkSkips* skips, const char* path) {
  platform::FileIdentity identity;
  if (skips->count == 0 || !platform::IdentifyFile(path, &identity)) return false;
  for (uint32_t i = 0; i < skips->count; ++i) {
    if (skips->outputs[i] == identity) return true;
  }
  return false;
}

// The names in one directory, split into files and subdirectories; every
// other kind of entry (links, devices, pipes) is passed over, and so are the
// hidden temporaries of outputs being written (this job's or another's).
struct Listing {
  char** names;
  uint8_t* isDirectory;
  uint32_t count;
  uint32_t capacity;
  bool failed;  // memory ran out
};

bool CollectEntry(void* user, const char* name, platform::EntryKind kind) {
  auto* listing = static_cast<Listing*>(user);
  if (kind == platform::EntryKind::Other) return true;
  if (kind == platform::EntryKind::File && platform::IsTemporaryFileName(name)) return true;
  if (listing->count == listing->capacity) {
    const uint32_t capacity = listing->capacity ? listing->capacity * 2 : 32;
    auto* names = static_cast<char**>(MemRealloc(listing->names, sizeof(char*) * capacity));
    if (names) listing->names = names;
    auto* flags = names ? static_cast<uint8_t*>(MemRealloc(listing->isDirectory, capacity)) : nullptr;
    if (flags) listing->isDirectory = flags;
    if (!names || !flags || capacity < listing->capacity) {
      listing->failed = true;
      return false;
    }
    listing->capacity = capacity;
  }
  char* copy = StrDuplicate(name);
  if (!copy) {
    listing->failed = true;
    return false;
  }
  listing->names[listing->count] = copy;
  listing->isDirectory[listing->count] = kind == platform::EntryKind::Directory;
  ++listing->count;
  return true;
}

void ReleaseListing(Listing* listing) {
  for (uint32_t i = 0; i < listing->count; ++i) MemFree(listing->names[i]);
  MemFree(listing->names);
  MemFree(listing->isDirectory);
  MemFill(listing, 0, sizeof(*listing));
}

// Adds every regular file beneath `directory` (ending in a separator);
// `suffix` is the output base suffix of the files directly in it. 0 when
// memory runs out.
int CollectFolder(const char* directory, const char* suffix, const WalkSkips* skips,
                  JobContext* jobContext, JobInputList* list) {
  Listing listing;
  MemFill(&listing, 0, sizeof(listing));
  if (!platform::ListDirectory(directory, CollectEntry, &listing)) {
    const bool failed = listing.failed;
    ReleaseListing(&listing);
    if (failed) return 0;
    LogMessage(jobContext, kOpenFailed, DisplayPath(directory).c_str());
    return 1;
  }
  int ok = 1;
  for (uint32_t i = 0; ok && i < listing.count; ++i) {
    const char* name = listing.names[i];
    if (listing.isDirectory[i]) {
      const char separator[] = {kSeparator, '\0'};
      char* below = JoinText(directory, name, separator);
      char* belowSuffix = below ? JoinText(suffix, name, separator) : nullptr;
      ok = below && belowSuffix &&
           (IsSkippedDirectory(skips, below) || CollectFolder(below, belowSuffix, skips, jobContext, list));
      MemFree(below);
      MemFree(belowSuffix);
    } else {
      char* path = JoinText(directory, name);
      char* fileSuffix = path ? StrDuplicate(suffix) : nullptr;
      if (path && fileSuffix) {
        ok = AddInput(list, path, fileSuffix);
      } else {
        MemFree(path);
        ok = 0;
      }
    }
  }
  ReleaseListing(&listing);
  return ok;
}

bool PathBefore(const JobInput& a, const JobInput& b) { return std::strcmp(a.path, b.path) < 0; }

// True when the spelling names the folder only by where it leads.
bool SpelledByPlace(const char* path) {
  const uint32_t length = StrLength(path);
  if (length == 0) return false;
  if (path[length - 1] == kSeparator) return true;
  const char* last = path + (PathFindLastChar(path, kSeparator) + 1);
  return std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0;
}

}  // namespace

bool FolderOutputName(const char* folder, std::string* name) {
  if (!folder || !folder[0] || !name) return false;
  std::string place = folder;
  if (SpelledByPlace(folder) && !platform::PhysicalPath(folder, &place)) return false;
  // A drive root (a letter, a colon, the separator) by its letter.
  if (place.size() == 3 && place[1] == ':' && place[2] == kSeparator &&
      platform::PathRootLength(place.c_str()) == 3) {
    name->assign(1, place[0]);
    return true;
  }
  while (!place.empty() && place.back() == kSeparator) place.pop_back();
  *name = place.substr(PathFindLastChar(place.c_str(), kSeparator) + 1);
  if (name->empty()) *name = "root";
  return true;
}

void InitJobInputList(JobInputList* list) {
  if (list) MemFill(list, 0, sizeof(*list));
}

void ReleaseJobInputList(JobInputList* list) {
  if (!list) return;
  for (uint32_t i = 0; i < list->count; ++i) {
    MemFree(list->items[i].path);
    MemFree(list->items[i].baseSuffix);
  }
  MemFree(list->items);
  InitJobInputList(list);
}

int CollectJobInputs(const FileSelection* selection, const char* base, JobContext* jobContext,
                     JobInputList* list) {
  if (!list) return 0;
  ReleaseJobInputList(list);
  const uint32_t selected = FileSelectionCount(selection);
  for (uint32_t i = 0; i < selected; ++i) {
    char* path = FileSelectionPath(selection, i);
    if (!path) {
      ReleaseJobInputList(list);
      return 0;
    }
    if (!platform::IsDirectory(path)) {
      if (!AddInput(list, path, nullptr)) {
        ReleaseJobInputList(list);
        return 0;
      }
      continue;
    }
    // A folder: its own name starts the suffix; its files follow, sorted by
    // path (byte order, the same on every system).
    std::string name;
    if (!FolderOutputName(path, &name)) {
      LogMessage(jobContext, kOpenFailed, DisplayPath(path).c_str());
      MemFree(path);
      continue;
    }
    // Where this job writes, when the walk meets it: the base itself, and
    // the folder's own output tree below it.
    WalkSkips skips;
    MemFill(&skips, 0, sizeof(skips));
    const std::string own = std::string(base ? base : "") + name;
    if (base && platform::IdentifyFile(base, &skips.outputs[skips.count])) ++skips.count;
    if (base && platform::IdentifyFile(own.c_str(), &skips.outputs[skips.count])) ++skips.count;
    const uint32_t length = StrLength(path);
    const char separator[] = {kSeparator, '\0'};
    char* directory = JoinText(path, path[length - 1] == kSeparator ? "" : separator);
    char* suffix = directory ? JoinText(name.c_str(), separator) : nullptr;
    const uint32_t first = list->count;
    const int ok = suffix && CollectFolder(directory, suffix, &skips, jobContext, list);
    MemFree(directory);
    MemFree(suffix);
    MemFree(path);
    if (!ok) {
      ReleaseJobInputList(list);
      return 0;
    }
    std::sort(list->items + first, list->items + list->count, PathBefore);
  }
  return 1;
}

}  // namespace tova
