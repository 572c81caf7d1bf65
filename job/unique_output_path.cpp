#include "job/unique_output_path.h"

#include "job/identical_output.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/memory.h"
#include "runtime/strings.h"

namespace tova {

namespace {

constexpr uint32_t kDirectoryVariants = 100;  // D, D01 ... D99
constexpr uint32_t kUnderscoreCounts = 10;    // 0 ... 9 underscores before the leaf
constexpr uint32_t kCandidates = kDirectoryVariants * kUnderscoreCounts;
// A group moves on at most this often: names that clash only on the disk
// (a file system that ignores case, names shortened alike) would otherwise
// move it through every candidate.
constexpr uint32_t kMostGroupMoves = 20;

// ------------------------------------------------------------ text set

uint32_t HashText(const char* text) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(text); *byte; ++byte) {
    hash = (hash ^ *byte) * 16777619u;
  }
  return hash;
}

// The slot that holds the text, or the empty slot where it would go.
char** FindSlot(const TextSet* set, const char* text) {
  const uint32_t mask = set->slotCount - 1;
  for (uint32_t at = HashText(text) & mask;; at = (at + 1) & mask) {
    char** slot = set->slots + at;
    if (!*slot || MemCompare(*slot, text, StrLength(text) + 1) == 0) return slot;
  }
}

bool SetHolds(const TextSet* set, const char* text) {
  return set->slotCount > 0 && *FindSlot(set, text) != nullptr;
}

// Adds a copy of the text. False when memory runs out (the set stays as it
// was): the memory is an optimisation, losing an entry costs time only.
bool SetAdd(TextSet* set, const char* text) {
  if (SetHolds(set, text)) return true;
  if (set->count + 1 > set->slotCount / 2) {
    const uint32_t grown = set->slotCount ? set->slotCount * 2 : 16;
    if (grown == 0) return false;
    char** slots = static_cast<char**>(MemAlloc(size_t{grown} * sizeof(char*)));
    if (!slots) return false;
    MemFill(slots, 0, size_t{grown} * sizeof(char*));
    TextSet larger{slots, grown, set->count};
    for (uint32_t i = 0; i < set->slotCount; ++i) {
      if (set->slots[i]) *FindSlot(&larger, set->slots[i]) = set->slots[i];
    }
    MemFree(set->slots);
    *set = larger;
  }
  char* copy = StrDuplicate(text);
  if (!copy) return false;
  *FindSlot(set, copy) = copy;
  set->count += 1;
  return true;
}

// Removes the text; the probes behind it are put where a search finds them.
void SetRemove(TextSet* set, const char* text) {
  if (!SetHolds(set, text)) return;
  const uint32_t mask = set->slotCount - 1;
  char** slot = FindSlot(set, text);
  MemFree(*slot);
  *slot = nullptr;
  set->count -= 1;
  for (uint32_t at = (static_cast<uint32_t>(slot - set->slots) + 1) & mask; set->slots[at];
       at = (at + 1) & mask) {
    char* moved = set->slots[at];
    set->slots[at] = nullptr;
    *FindSlot(set, moved) = moved;
  }
}

void ReleaseSet(TextSet* set) {
  for (uint32_t i = 0; i < set->slotCount; ++i) MemFree(set->slots[i]);
  MemFree(set->slots);
  MemFill(set, 0, sizeof(*set));
}

// ----------------------------------------------------------- texts

// A heap text of the given pieces, or none.
char* Join(std::initializer_list<const char*> pieces) {
  uint64_t length = 0;
  for (const char* piece : pieces) length += StrLength(piece);
  if (length >= 0xFFFFFFF0u) return nullptr;
  char* text = static_cast<char*>(MemAlloc(static_cast<size_t>(length) + 1));
  if (!text) return nullptr;
  char* at = text;
  for (const char* piece : pieces) {
    const uint32_t n = StrLength(piece);
    MemCopy(at, piece, n);
    at += n;
  }
  *at = '\0';
  return text;
}

// A heap copy of `length` bytes of the text, or none.
char* CopyPart(const char* text, uint32_t length) {
  char* part = static_cast<char*>(MemAlloc(size_t{length} + 1));
  if (!part) return nullptr;
  MemCopy(part, text, length);
  part[length] = '\0';
  return part;
}

}  // namespace

struct OutputFile {
  PathManager* manager;
  char* parent;      // the relative directory's parent part below the base ("" or "a/")
  char* directory;   // the relative directory's last component, D
  char* prefix;      // the name's subdirectories ("" or "bg/")
  char* leaf;        // the name's last component, its extension already replaced
  char* key;         // D's full relative form and the name: what the memory knows it by
  char* path;        // shown: the intended path, then the claimed one
  char* member;      // the manager's member when the file was made, or none
  uint32_t memberIndex;  // and its index
  uint32_t next;     // the first candidate not yet tried
  uint32_t variant;  // the variant of `open`
  platform::Directory* open;          // the directory of the latest candidate
  platform::TemporaryFile* temporary;
  ByteStream* stream;
  uint64_t bytes;    // the size of the finished data
  bool sealed;       // the data is whole and durable, the stream ended
  uint32_t claimNumber;  // the manager's claim count when this one was claimed
  bool claimed;
  bool renamed;      // claimed under another candidate than the intended one
  bool listedOpen;   // in a listing: variant `variant` is entered
  uint32_t claimedAt;  // the candidate claimed
  uint32_t repeat;     // in a group: earlier outputs of the group with this name
  bool namesGroup;     // its data names the group's outputs
  char* noteKind;      // kept in a group: what its report says
  char* noteEntry;
  bool noteSizeKnown;
  uint64_t noteSize;
  bool alreadyThere; // claimed as a file found under its name with its bytes
  bool prepared;     // its directory is chosen and open: the temporary may be made
  bool listing;      // the manager's listing and keepsListedBytes, copied when the file
  bool keepsBytes;   // is made, so that making its temporary reads nothing shared
};

namespace {

// The leaf of candidate u: u underscores, then the leaf.
char* UnderscoredLeaf(const OutputFile* file, uint32_t underscores) {
  char marks[kUnderscoreCounts] = {};
  for (uint32_t i = 0; i < underscores; ++i) marks[i] = '_';
  return Join({marks, file->leaf});
}

// D's name in variant v: D itself, or D shortened to leave room for its two
// digits, then the digits.
char* VariantDirectory(const OutputFile* file, uint32_t variant) {
  if (variant == 0) return StrDuplicate(file->directory);
  const std::string fitted = platform::FitComponent(file->directory, 2);
  char digits[3] = {static_cast<char>('0' + variant / 10), static_cast<char>('0' + variant % 10),
                    '\0'};
  return Join({fitted.c_str(), digits});
}

// The full path of candidate (variant, underscores), for showing.
char* CandidatePath(const OutputFile* file, uint32_t variant, uint32_t underscores) {
  char* directory = VariantDirectory(file, variant);
  char* leaf = UnderscoredLeaf(file, underscores);
  const char separator[2] = {kPathSeparator, '\0'};
  char* path = directory && leaf ? Join({file->manager->baseDirectory, file->parent, directory,
                                         separator, file->prefix, leaf})
                                 : nullptr;
  MemFree(directory);
  MemFree(leaf);
  return path;
}

// Enters each component of `path` (separated, maybe ending in a separator)
// below *directory, making missing ones; *directory becomes the innermost.
platform::NameOutcome EnterComponents(platform::Directory** directory, const char* path) {
  while (*path) {
    int32_t end = PathFindChar(path, kPathSeparator);
    const uint32_t length = end < 0 ? StrLength(path) : static_cast<uint32_t>(end);
    if (length > 0) {
      char* component = CopyPart(path, length);
      if (!component) return platform::NameOutcome::Failed;
      platform::Directory* inner = nullptr;
      const platform::NameOutcome outcome = platform::OpenSubdirectory(*directory, component, &inner);
      MemFree(component);
      if (outcome != platform::NameOutcome::Done) return outcome;
      platform::CloseDirectory(*directory);
      *directory = inner;
    }
    if (end < 0) break;
    path += end + 1;
  }
  return platform::NameOutcome::Done;
}

// Opens the directory of variant v's candidates (the base, the parent part,
// D or its sibling, the name's subdirectories), making what is missing.
platform::NameOutcome OpenVariant(const OutputFile* file, uint32_t variant,
                                  platform::Directory** result) {
  *result = nullptr;
  platform::Directory* directory = platform::OpenOutputBase(file->manager->baseDirectory);
  if (!directory) return platform::NameOutcome::Failed;
  char* variantDirectory = VariantDirectory(file, variant);
  platform::NameOutcome outcome = platform::NameOutcome::Failed;
  if (variantDirectory) {
    outcome = EnterComponents(&directory, file->parent);
    if (outcome == platform::NameOutcome::Done) outcome = EnterComponents(&directory, variantDirectory);
    if (outcome == platform::NameOutcome::Done) outcome = EnterComponents(&directory, file->prefix);
  }
  MemFree(variantDirectory);
  if (outcome != platform::NameOutcome::Done) {
    platform::CloseDirectory(directory);
    return outcome;
  }
  *result = directory;
  return outcome;
}

// The first candidate worth trying for this file: within the group's
// variant, or behind what the memory knows to be taken.
uint32_t FirstCandidate(const OutputFile* file) {
  const OutputNameMemory& names = file->manager->names;
  if (names.grouped && names.pinnedCandidate) return names.pinnedCandidate - 1;
  if (names.lastName && MemCompare(names.lastName, file->key, StrLength(file->key) + 1) == 0) {
    return names.lastNext;
  }
  return 0;
}

// True when candidate index `next` may still be tried.
bool WithinSearch(const OutputFile* file, uint32_t next) {
  const OutputNameMemory& names = file->manager->names;
  if (next >= kCandidates) return false;
  if (names.grouped && names.pinnedCandidate) return next == names.pinnedCandidate - 1;
  return true;
}

// Remembers that every candidate before `next` is taken.
void RememberSearch(OutputFile* file, uint32_t next) {
  OutputNameMemory& names = file->manager->names;
  if (names.grouped) return;  // a group's search is its own
  if (next >= kCandidates) {
    SetAdd(&names.exhausted, file->key);
    return;
  }
  if (!names.lastName || MemCompare(names.lastName, file->key, StrLength(file->key) + 1) != 0) {
    char* copy = StrDuplicate(file->key);
    if (!copy) return;
    MemFree(names.lastName);
    names.lastName = copy;
  }
  names.lastNext = next;
}

// A listing's directories: every directory of variant v's candidates below
// the base is made in the listed names, unless a listed file is in its way.
platform::NameOutcome EnterListedVariant(OutputFile* file, uint32_t variant) {
  char* path = CandidatePath(file, variant, 0);
  if (!path) return platform::NameOutcome::Failed;
  ListedNames& listed = file->manager->listed;
  platform::NameOutcome outcome = platform::NameOutcome::Done;
  const uint32_t baseLength = StrLength(file->manager->baseDirectory);
  for (uint32_t end = baseLength; path[end] && outcome == platform::NameOutcome::Done; ++end) {
    if (path[end] != kPathSeparator) continue;
    path[end] = '\0';
    if (SetHolds(&listed.files, path)) outcome = platform::NameOutcome::Taken;
    else if (!SetAdd(&listed.directories, path)) outcome = platform::NameOutcome::Failed;
    path[end] = kPathSeparator;
  }
  MemFree(path);
  return outcome;
}

// A listing's claim: the name is free unless this run claimed it or made a
// directory under it.
platform::NameOutcome ClaimListedName(OutputFile* file, const char* path) {
  ListedNames& listed = file->manager->listed;
  if (SetHolds(&listed.files, path) || SetHolds(&listed.directories, path)) {
    return platform::NameOutcome::Taken;
  }
  return SetAdd(&listed.files, path) ? platform::NameOutcome::Done : platform::NameOutcome::Failed;
}

// Moves file->open to variant v. Done, or the outcome that stops it there.
platform::NameOutcome MoveToVariant(OutputFile* file, uint32_t variant) {
  if (file->manager->listing) {
    if (file->listedOpen && file->variant == variant) return platform::NameOutcome::Done;
    const platform::NameOutcome outcome = EnterListedVariant(file, variant);
    file->listedOpen = outcome == platform::NameOutcome::Done;
    if (file->listedOpen) file->variant = variant;
    return outcome;
  }
  if (file->open && file->variant == variant) return platform::NameOutcome::Done;
  platform::Directory* directory = nullptr;
  const platform::NameOutcome outcome = OpenVariant(file, variant, &directory);
  if (outcome != platform::NameOutcome::Done) return outcome;
  platform::CloseDirectory(file->open);
  file->open = directory;
  file->variant = variant;
  return outcome;
}

// Output made by every run: the directory's hidden leftovers of killed runs
// go the first time this job writes into it.
void RemoveLeftoversOnce(OutputFile* file, uint32_t variant) {
  char* directory = CandidatePath(file, variant, 0);
  if (!directory) return;
  const int32_t cut = PathFindLastChar(directory, kPathSeparator);
  if (cut >= 0) directory[cut] = '\0';
  if (!SetHolds(&file->manager->names.cleaned, directory)) {
    platform::RemoveLeftoverTemporaries(file->open);
    SetAdd(&file->manager->names.cleaned, directory);
  }
  MemFree(directory);
}

}  // namespace

OutputFile* CreateOutputFile(PathManager* manager, const char* name, const char* extension) {
  if (!manager || !name || !manager->baseDirectory) return nullptr;
  const char* relative = TopRelativeDirectory(manager);
  if (!relative) return nullptr;
  OutputFile* file = AllocRecord<OutputFile>();
  if (!file) return nullptr;
  file->manager = manager;
  file->listing = manager->listing != 0;
  file->keepsBytes = manager->keepsListedBytes != 0;

  // D: the relative directory without its final separator, split from its
  // parent part; the name split into its subdirectories and its leaf.
  uint32_t relativeLength = StrLength(relative);
  if (relativeLength > 0 && relative[relativeLength - 1] == kPathSeparator) --relativeLength;
  char* trimmed = CopyPart(relative, relativeLength);
  const int32_t nameSplit = PathFindLastChar(name, kPathSeparator);
  const uint32_t prefixLength = static_cast<uint32_t>(nameSplit + 1);
  bool made = false;
  if (trimmed) {
    const int32_t split = PathFindLastChar(trimmed, kPathSeparator);
    const uint32_t parentLength = static_cast<uint32_t>(split + 1);
    file->parent = CopyPart(trimmed, parentLength);
    file->directory = StrDuplicate(trimmed + parentLength);
    file->prefix = CopyPart(name, prefixLength);
    const uint32_t leafLength = StrLength(name) - prefixLength;
    file->leaf = static_cast<char*>(MemAlloc(size_t{leafLength} + StrLength(extension) + 1));
    if (file->leaf) {
      MemCopy(file->leaf, name + prefixLength, size_t{leafLength} + 1);
      if (extension) ReplaceExtension(file->leaf, extension);
    }
    const char separator[2] = {kPathSeparator, '\0'};
    if (file->parent && file->directory && file->prefix && file->leaf) {
      file->key = Join({trimmed, separator, file->prefix, file->leaf});
      file->path = CandidatePath(file, 0, 0);
      file->member = manager->member ? StrDuplicate(manager->member) : nullptr;
      file->memberIndex = manager->member ? manager->memberIndex : 0;
      made = file->key && file->path && (file->member || !manager->member);
    }
    MemFree(trimmed);
  }
  if (!made) {
    DestroyOutputFile(file);
    return nullptr;
  }
  return file;
}

const char* OutputFilePath(const OutputFile* file) { return file ? file->path : nullptr; }

const char* OutputFileMember(const OutputFile* file) { return file ? file->member : nullptr; }

int OutputFileAlreadyThere(const OutputFile* file) { return file && file->alreadyThere ? 1 : 0; }

uint32_t OutputFileMemberIndex(const OutputFile* file) { return file ? file->memberIndex : 0; }

const uint8_t* OutputFileKeptBytes(const OutputFile* file) {
  const uint8_t* data = nullptr;
  uint64_t length = 0;
  return file && KeptBytes(file->stream, &data, &length) ? data : nullptr;
}

const char* OutputFileRelativePath(const OutputFile* file) {
  if (!file) return nullptr;
  const uint32_t baseLength = StrLength(file->manager->baseDirectory);
  const uint32_t outputBase = file->manager->outputBaseLength;
  return file->path + (outputBase && outputBase <= baseLength ? outputBase : baseLength);
}

uint64_t OutputFileBytes(const OutputFile* file) { return file ? file->bytes : 0; }

int OutputFileRenamed(const OutputFile* file) { return file && file->renamed ? 1 : 0; }

int OutputDirectoryExists(const OutputFile* file) {
  if (!file || file->manager->listing) return 1;
  char* path = CandidatePath(file, FirstCandidate(file) / kUnderscoreCounts, 0);
  if (!path) return 0;
  const int32_t cut = PathFindLastChar(path, kPathSeparator);
  if (cut >= 0) path[cut] = '\0';
  const int exists = platform::IsDirectory(path) ? 1 : 0;
  MemFree(path);
  return exists;
}

namespace {

// The name without its leading underscores (the marks candidates add).
const char* WithoutUnderscores(const char* name) {
  while (*name == '_') ++name;
  return name;
}

// Whether some candidate leaf of `leaf` could be the directory name
// `component`, or, for the variant component (stem: D fitted for its
// digits), one of its numbered forms. Erring towards yes only costs a wait.
bool LeafMayMeet(const char* leaf, const char* component, const char* numberedStem) {
  const char* bare = WithoutUnderscores(leaf);
  if (platform::SameFileName(bare, WithoutUnderscores(component))) return true;
  if (!numberedStem) return false;
  const uint32_t length = StrLength(bare);
  if (length < 2 || bare[length - 1] < '0' || bare[length - 1] > '9' || bare[length - 2] < '0' ||
      bare[length - 2] > '9')
    return false;
  char* stem = CopyPart(bare, length - 2);
  const bool meets = stem && platform::SameFileName(stem, WithoutUnderscores(numberedStem));
  MemFree(stem);
  return meets || !stem;
}

// Whether one of `pending`'s candidate directories is `directory`.
bool HasCandidateDirectory(const OutputFile* pending, const char* directory) {
  for (uint32_t variant = 0; variant < kDirectoryVariants; ++variant) {
    char* path = CandidatePath(pending, variant, 0);
    if (!path) return true;  // no memory to tell: wait
    const int32_t cut = PathFindLastChar(path, kPathSeparator);
    if (cut >= 0) path[cut] = '\0';
    const bool same = platform::SameFileName(path, directory);
    MemFree(path);
    if (same) return true;
  }
  return false;
}

}  // namespace

int OutputsMeetNewDirectories(OutputFile* const* pending, size_t count, const OutputFile* file) {
  if (!file || file->manager->listing || count == 0) return 0;
  char* path = CandidatePath(file, FirstCandidate(file) / kUnderscoreCounts, 0);
  if (!path) return 1;
  const int32_t cut = PathFindLastChar(path, kPathSeparator);
  if (cut >= 0) path[cut] = '\0';
  const uint32_t base = StrLength(file->manager->baseDirectory);
  const uint32_t variantStart = base + StrLength(file->parent);
  const std::string stem = platform::FitComponent(file->directory, 2);
  int meets = 0;
  bool missing = false;
  // Each component below the base: once one is missing, so is every one
  // after it.
  for (uint32_t start = base; !meets && path[start];) {
    uint32_t end = start;
    while (path[end] && path[end] != kPathSeparator) ++end;
    const char kept = path[end];
    path[end] = '\0';
    if (!missing) missing = !platform::IsDirectory(path);
    if (missing && end > start) {
      char* component = CopyPart(path + start, end - start);
      if (start > 0) path[start - 1] = '\0';  // the parent
      for (size_t i = 0; component && !meets && i < count; ++i) {
        const OutputFile* other = pending[i];
        if (!other || other->claimed) continue;
        if (LeafMayMeet(other->leaf, component, start == variantStart ? stem.c_str() : nullptr) &&
            HasCandidateDirectory(other, start > 0 ? path : ""))
          meets = 1;
      }
      if (!component) meets = 1;
      if (start > 0) path[start - 1] = kPathSeparator;
      MemFree(component);
    }
    path[end] = kept;
    start = kept ? end + 1 : end;
  }
  MemFree(path);
  return meets;
}

int PrepareOutputFile(OutputFile* file, OutputFailure* failure) {
  OutputFailure ignored;
  if (!failure) failure = &ignored;
  *failure = OutputFailure::Failed;
  if (!file || file->temporary || file->stream || file->prepared) return 0;
  *failure = OutputFailure::NoName;
  if (SetHolds(&file->manager->names.exhausted, file->key)) return 0;

  // The temporary goes into the first variant whose directories can be
  // entered; a taken directory skips the variant's ten names.
  uint32_t next = FirstCandidate(file);
  for (; WithinSearch(file, next); next = (next / kUnderscoreCounts + 1) * kUnderscoreCounts) {
    const platform::NameOutcome outcome = MoveToVariant(file, next / kUnderscoreCounts);
    if (outcome == platform::NameOutcome::Done) break;
    if (outcome == platform::NameOutcome::Failed) {
      *failure = OutputFailure::Failed;
      return 0;
    }
  }
  if (!WithinSearch(file, next)) {
    RememberSearch(file, next);
    return 0;
  }
  file->next = next;
  if (!file->manager->listing) RemoveLeftoversOnce(file, file->variant);
  file->prepared = true;
  *failure = OutputFailure::None;
  return 1;
}

int OpenOutputTemporary(OutputFile* file) {
  if (!file || !file->prepared || file->temporary || file->stream) return 0;
  // Only this file's own fields and its directory's handle are touched here.
  if (file->listing) {
    file->stream = file->keepsBytes ? CreateKeepingStream() : CreateDiscardStream();
    return file->stream ? 1 : 0;
  }
  file->temporary = platform::CreateTemporaryFile(file->open);
  if (!file->temporary) return 0;
  file->stream = CreateFileStream();
  return file->stream &&
                 AttachFileStream(file->stream, platform::TemporaryFileHandle(file->temporary),
                                  file->path)
             ? 1
             : 0;
}

int OpenOutputFile(OutputFile* file, OutputFailure* failure) {
  OutputFailure ignored;
  if (!failure) failure = &ignored;
  if (!PrepareOutputFile(file, failure)) return 0;
  if (OpenOutputTemporary(file)) return 1;
  *failure = OutputFailure::Failed;
  return 0;
}

ByteStream* OutputFileStream(OutputFile* file) { return file ? file->stream : nullptr; }

int SealOutputFile(OutputFile* file) {
  const bool listing = file && file->manager->listing;
  if (!file || !file->stream || (!listing && !file->temporary) || file->claimed || file->sealed)
    return 0;
  if (!StreamSize(file->stream, &file->bytes)) return 0;
  StreamClose(file->stream);
  if (!listing && !platform::FinishTemporaryFile(file->temporary)) return 0;
  file->sealed = true;
  return 1;
}

void SealOutputFiles(OutputFile* const* files, size_t count, int* results) {
  if (!files || !results || count == 0) return;
  // The streams end here; the temporaries that are left are flushed as one
  // group.
  platform::TemporaryFile** temporaries = static_cast<platform::TemporaryFile**>(
      MemAlloc(count * sizeof(platform::TemporaryFile*)));
  bool* finished = static_cast<bool*>(MemAlloc(count * sizeof(bool)));
  size_t flushing = 0;
  for (size_t i = 0; i < count; ++i) {
    OutputFile* file = files[i];
    results[i] = 0;
    const bool listing = file && file->manager->listing;
    if (!file || !file->stream || (!listing && !file->temporary) || file->claimed || file->sealed)
      continue;
    if (!StreamSize(file->stream, &file->bytes)) continue;
    StreamClose(file->stream);
    if (listing) {
      file->sealed = true;
      results[i] = 1;
    } else if (!temporaries || !finished) {
      // No memory for the group: this one by itself.
      file->sealed = platform::FinishTemporaryFile(file->temporary);
      results[i] = file->sealed ? 1 : 0;
    } else {
      temporaries[flushing++] = file->temporary;
      results[i] = -1;  // in the group
    }
  }
  if (flushing) platform::FinishTemporaryFiles(temporaries, flushing, finished);
  for (size_t i = 0, k = 0; i < count; ++i) {
    if (results[i] != -1) continue;
    files[i]->sealed = finished[k++];
    results[i] = files[i]->sealed ? 1 : 0;
  }
  MemFree(temporaries);
  MemFree(finished);
}

int FinishOutputFile(OutputFile* file, OutputFailure* failure) {
  if (!SealOutputFile(file)) {
    if (failure) *failure = OutputFailure::Failed;
    return 0;
  }
  return ClaimOutputFile(file, failure);
}

namespace {
// Claims the first free candidate, then (when asked) flushes its directory.
int ClaimCandidate(OutputFile* file, OutputFailure* failure, bool flushDirectory);
}  // namespace

int ClaimOutputFile(OutputFile* file, OutputFailure* failure) {
  return ClaimCandidate(file, failure, true);
}

int ClaimOutputName(OutputFile* file, OutputFailure* failure) {
  return ClaimCandidate(file, failure, false);
}

int FlushOutputDirectory(OutputFile* file) {
  if (!file || !file->claimed) return 0;
  OutputNameMemory& names = file->manager->names;
  if (file->manager->listing || file->alreadyThere) return 1;
  const int32_t cut = PathFindLastChar(file->path, kPathSeparator);
  char* directory = CopyPart(file->path, cut < 0 ? 0 : static_cast<uint32_t>(cut));
  // One flush holds every name claimed in the directory before it.
  if (directory && names.flushedDirectory && names.flushedAt > file->claimNumber &&
      MemCompare(names.flushedDirectory, directory, StrLength(directory) + 1) == 0) {
    MemFree(directory);
    return 1;
  }
  if (!platform::FlushDirectory(file->open)) {
    MemFree(directory);
    platform::UnclaimFile(file->open, file->path + (cut + 1));
    file->claimed = false;
    return 0;
  }
  MemFree(names.flushedDirectory);
  names.flushedDirectory = directory;  // none: nothing is skipped later
  names.flushedAt = names.claims;
  return 1;
}

namespace {

// Whether the candidate `path` (leaf `leaf` in the open variant) already
// holds exactly the bytes of the sealed file. Nothing is followed through a
// link, and what this run wrote itself is never taken for it.
bool HoldsSameOutput(OutputFile* file, const char* path, const char* leaf) {
  if (SetHolds(&file->manager->names.accounted, path)) return false;
  const bool listing = file->manager->listing != 0;
  platform::FileHandle theirs =
      listing ? platform::OpenRegularFileIn(nullptr, path) : platform::OpenRegularFileIn(file->open, leaf);
  if (theirs == platform::kInvalidFileHandle) return false;
  bool same = false;
  if (listing) {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    if (KeptBytes(file->stream, &data, &length)) {
      OutputBytes a = BlockBytes(data, length), b = FileBytes(theirs);
      same = HoldSameOutput(&a, &b) != 0;
    }
  } else {
    const platform::FileHandle ours = platform::ReadTemporaryFile(file->temporary);
    if (ours != platform::kInvalidFileHandle) {
      OutputBytes a = FileBytes(ours), b = FileBytes(theirs);
      same = HoldSameOutput(&a, &b) != 0;
      platform::CloseFile(ours);
    }
  }
  platform::CloseFile(theirs);
  return same;
}

// Claims candidate `next` for the sealed file, its directory flushed when
// asked. Taken with *variantOut when the variant's directories are in the
// way (none of its names can be had).
platform::NameOutcome TryCandidate(OutputFile* file, uint32_t next, bool flushDirectory,
                                   bool* variantOut) {
  *variantOut = false;
  const bool listing = file->manager->listing;
  const uint32_t variant = next / kUnderscoreCounts;
  const uint32_t underscores = next % kUnderscoreCounts;
  platform::NameOutcome outcome = MoveToVariant(file, variant);
  if (outcome != platform::NameOutcome::Done) {
    *variantOut = outcome == platform::NameOutcome::Taken;
    return outcome;
  }
  char* leaf = UnderscoredLeaf(file, underscores);
  char* path = CandidatePath(file, variant, underscores);
  OutputNameMemory& names = file->manager->names;
  // A group's outputs are claimed together and written anew as a whole.
  const bool skipping = file->manager->skipIdentical && !names.grouped;
  bool there = false;
  if (!leaf || !path) outcome = platform::NameOutcome::Failed;
  else if (skipping && (there = HoldsSameOutput(file, path, leaf))) outcome = platform::NameOutcome::Done;
  else if (listing) outcome = ClaimListedName(file, path);
  else outcome = platform::ClaimTemporaryFile(file->temporary, file->open, leaf);
  if (outcome == platform::NameOutcome::Done && !there && !listing && flushDirectory) {
    // The name is durable only once its directory is.
    if (!platform::FlushDirectory(file->open)) {
      platform::UnclaimFile(file->open, leaf);
      outcome = platform::NameOutcome::Failed;
    }
  }
  // What this run claimed or found is never compared again; a found name
  // is one that a listing counts as made.
  if (outcome == platform::NameOutcome::Done && file->manager->skipIdentical &&
      (!SetAdd(&names.accounted, path) || (there && listing && !SetAdd(&file->manager->listed.files, path)))) {
    if (!there && !listing) platform::UnclaimFile(file->open, leaf);
    outcome = platform::NameOutcome::Failed;
  }
  MemFree(leaf);
  if (outcome != platform::NameOutcome::Done) {
    MemFree(path);
    return outcome;
  }
  file->alreadyThere = there;
  MemFree(file->path);
  file->path = path;
  file->claimed = true;
  file->claimNumber = names.claims++;
  file->renamed = next != 0;
  file->claimedAt = next;
  return outcome;
}

// A group output's own candidate for the group's candidate `next`: a name
// that the group has had before gets one more underscore each time, so
// that two frames of one name stay apart. kCandidates when that passes the
// variant's ten names.
uint32_t MemberCandidate(const OutputFile* file, uint32_t next) {
  if (next % kUnderscoreCounts + file->repeat >= kUnderscoreCounts) return kCandidates;
  return next + file->repeat;
}

// Counts the file's name among the group's, once. False when memory runs out.
bool CountGroupName(OutputFile* file) {
  TextSet& names = file->manager->names.groupNames;
  std::string text = std::string(file->key) + '\n';
  for (uint32_t k = 0;; ++k) {
    const std::string numbered = text + std::to_string(k);
    if (!SetHolds(&names, numbered.c_str())) {
      file->repeat = k;
      return SetAdd(&names, numbered.c_str());
    }
  }
}

// Gives a kept output of a group the name of candidate `next`, never
// replacing anything (in a listing: adds that name to the listed ones).
platform::NameOutcome MoveKeptOutput(OutputFile* file, uint32_t next) {
  const uint32_t variant = next / kUnderscoreCounts;
  const uint32_t underscores = next % kUnderscoreCounts;
  char* path = CandidatePath(file, variant, underscores);
  if (!path) return platform::NameOutcome::Failed;
  platform::NameOutcome outcome = platform::NameOutcome::Failed;
  if (file->manager->listing) {
    outcome = EnterListedVariant(file, variant);
    if (outcome == platform::NameOutcome::Done) outcome = ClaimListedName(file, path);
  } else {
    platform::Directory* from = nullptr;
    platform::Directory* to = nullptr;
    char* oldLeaf = UnderscoredLeaf(file, file->claimedAt % kUnderscoreCounts);
    char* newLeaf = UnderscoredLeaf(file, underscores);
    outcome = OpenVariant(file, file->claimedAt / kUnderscoreCounts, &from);
    if (outcome == platform::NameOutcome::Done) outcome = OpenVariant(file, variant, &to);
    if (outcome == platform::NameOutcome::Done) {
      outcome = oldLeaf && newLeaf ? platform::MoveClaimedFile(from, oldLeaf, to, newLeaf)
                                   : platform::NameOutcome::Failed;
    }
    // Both names are durable only once both directories are.
    if (outcome == platform::NameOutcome::Done &&
        !(platform::FlushDirectory(to) && platform::FlushDirectory(from))) {
      outcome = platform::NameOutcome::Failed;
    }
    MemFree(oldLeaf);
    MemFree(newLeaf);
    platform::CloseDirectory(from);
    platform::CloseDirectory(to);
  }
  if (outcome != platform::NameOutcome::Done) {
    MemFree(path);
    return outcome;
  }
  MemFree(file->path);
  file->path = path;
  file->claimedAt = next;
  file->renamed = next != 0;
  return outcome;
}

// Moves every kept output of the group to the first candidate from `from`
// on where all of them are free: that candidate, or kCandidates when there is
// none or the system refused (*refused).
uint32_t MoveGroupOnward(PathManager* manager, uint32_t from, bool* refused) {
  OutputNameMemory& names = manager->names;
  *refused = false;
  for (uint32_t next = from; next < kCandidates && names.groupMoves < kMostGroupMoves; ++next) {
    names.groupMoves += 1;
    bool moved = true;
    for (uint32_t i = 0; i < names.groupCount && moved; ++i) {
      OutputFile* kept = names.groupFiles[i];
      const uint32_t target = MemberCandidate(kept, next);
      if (target >= kCandidates) {
        moved = false;
        break;
      }
      if (kept->claimedAt == target) continue;
      const platform::NameOutcome outcome = MoveKeptOutput(kept, target);
      if (outcome == platform::NameOutcome::Failed) {
        *refused = true;
        return kCandidates;
      }
      moved = outcome == platform::NameOutcome::Done;
    }
    if (moved) return next;
  }
  return kCandidates;
}

// A later output of a group: under the group's candidate, which moves on
// with every name the group has when this one's is taken.
int ClaimInGroup(OutputFile* file, OutputFailure* failure, bool flushDirectory) {
  OutputNameMemory& names = file->manager->names;
  uint32_t next = names.pinnedCandidate - 1;
  if (!CountGroupName(file)) return 0;
  for (;;) {
    bool variantOut = false;
    const uint32_t own = MemberCandidate(file, next);
    const platform::NameOutcome outcome =
        own < kCandidates ? TryCandidate(file, own, flushDirectory, &variantOut)
                          : platform::NameOutcome::Taken;
    if (outcome == platform::NameOutcome::Done) {
      *failure = OutputFailure::None;
      return 1;
    }
    if (outcome == platform::NameOutcome::Failed) return 0;
    bool refused = false;
    next = MoveGroupOnward(file->manager, next + 1, &refused);
    if (refused) return 0;
    if (next >= kCandidates) {
      *failure = OutputFailure::NoName;
      return 0;
    }
    names.pinnedCandidate = next + 1;
    if (file->namesGroup) {
      // Made for the count the group had: made again by the caller.
      const std::string numbered = std::string(file->key) + '\n' + std::to_string(file->repeat);
      SetRemove(&names.groupNames, numbered.c_str());
      names.groupRemakes += 1;
      *failure = OutputFailure::Moved;
      return 0;
    }
  }
}

int ClaimCandidate(OutputFile* file, OutputFailure* failure, bool flushDirectory) {
  OutputFailure ignored;
  if (!failure) failure = &ignored;
  *failure = OutputFailure::Failed;
  if (!file || !file->sealed || file->claimed) return 0;

  OutputNameMemory& names = file->manager->names;
  if (names.grouped && names.pinnedCandidate) return ClaimInGroup(file, failure, flushDirectory);
  for (uint32_t next = file->next; WithinSearch(file, next); ++next) {
    bool variantOut = false;
    const platform::NameOutcome outcome = TryCandidate(file, next, flushDirectory, &variantOut);
    if (outcome == platform::NameOutcome::Taken) {
      if (variantOut) next = (next / kUnderscoreCounts + 1) * kUnderscoreCounts - 1;
      continue;
    }
    if (outcome == platform::NameOutcome::Failed) return 0;
    if (names.grouped) {
      names.pinnedCandidate = next + 1;
      if (!CountGroupName(file)) return 0;
    }
    RememberSearch(file, next + 1);
    *failure = OutputFailure::None;
    return 1;
  }
  *failure = OutputFailure::NoName;
  RememberSearch(file, kCandidates);
  return 0;
}
}  // namespace

void DestroyOutputFile(OutputFile* file) {
  if (!file) return;
  StreamDestroy(file->stream);
  platform::DiscardTemporaryFile(file->temporary);
  platform::CloseDirectory(file->open);
  MemFree(file->parent);
  MemFree(file->directory);
  MemFree(file->prefix);
  MemFree(file->leaf);
  MemFree(file->key);
  MemFree(file->path);
  MemFree(file->member);
  MemFree(file->noteKind);
  MemFree(file->noteEntry);
  FreeRecord(file);
}

void BeginOutputGroup(PathManager* manager) {
  if (!manager) return;
  EndOutputGroup(manager);
  manager->names.grouped = 1;
}

int KeepGroupOutput(PathManager* manager, OutputFile* file, const char* kind, const char* entry,
                    bool sizeKnown, uint64_t size) {
  if (!manager || !file || !file->claimed) return 0;
  OutputNameMemory& names = manager->names;
  if (names.groupCount == names.groupCapacity) {
    const uint32_t grown = names.groupCapacity ? names.groupCapacity * 2 : 16;
    if (grown <= names.groupCapacity) return 0;
    void* larger = MemRealloc(names.groupFiles, size_t{grown} * sizeof(OutputFile*));
    if (!larger) return 0;
    names.groupFiles = static_cast<OutputFile**>(larger);
    names.groupCapacity = grown;
  }
  file->noteKind = StrDuplicate(kind ? kind : "");
  file->noteEntry = entry ? StrDuplicate(entry) : nullptr;
  if (!file->noteKind || (entry && !file->noteEntry)) return 0;
  file->noteSizeKnown = sizeKnown;
  file->noteSize = size;
  // A kept file holds no handle: a sheet may have thousands of frames. (A
  // listing's stream holds none, and may hold the bytes for the report.)
  if (!manager->listing) {
    StreamDestroy(file->stream);
    file->stream = nullptr;
  }
  platform::DiscardTemporaryFile(file->temporary);
  file->temporary = nullptr;
  platform::CloseDirectory(file->open);
  file->open = nullptr;
  file->listedOpen = false;
  names.groupFiles[names.groupCount++] = file;
  return 1;
}

uint32_t GroupOutputCount(const PathManager* manager) {
  return manager ? manager->names.groupCount : 0;
}

const OutputFile* GroupOutput(const PathManager* manager, uint32_t index, OutputNote* note) {
  if (!manager || index >= manager->names.groupCount) return nullptr;
  const OutputFile* file = manager->names.groupFiles[index];
  if (note) *note = {file->noteKind, file->noteEntry, file->noteSizeKnown, file->noteSize};
  return file;
}

void MarkOutputNamesGroup(OutputFile* file) {
  if (file) file->namesGroup = true;
}

uint32_t TakeGroupRemakes(PathManager* manager) {
  if (!manager) return 0;
  const uint32_t remakes = manager->names.groupRemakes;
  manager->names.groupRemakes = 0;
  return remakes;
}

uint32_t GroupUnderscores(const PathManager* manager) {
  if (!manager || !manager->names.pinnedCandidate) return 0;
  return (manager->names.pinnedCandidate - 1) % kUnderscoreCounts;
}

bool IntendedGroupCandidate(const PathManager* manager, uint32_t* candidate, uint32_t* underscores) {
  if (!manager || !manager->skipIdentical || !candidate || !underscores) return false;
  const OutputNameMemory& names = manager->names;
  if (names.groupCount == 0 || !names.pinnedCandidate) return false;
  if (manager->listing) {
    // A listing's names are those of a base without the group: its own.
    *candidate = names.pinnedCandidate - 1;
    *underscores = *candidate % kUnderscoreCounts;
    return true;
  }
  for (uint32_t next = 0; next + 1 < names.pinnedCandidate; ++next) {
    bool free = true;
    for (uint32_t i = 0; i < names.groupCount && free; ++i) {
      OutputFile* kept = names.groupFiles[i];
      const uint32_t own = MemberCandidate(kept, next);
      char* path = own < kCandidates ? CandidatePath(kept, own / kUnderscoreCounts, own % kUnderscoreCounts) : nullptr;
      free = path && !SetHolds(&names.accounted, path);
      MemFree(path);
    }
    if (free) {
      *candidate = next;
      *underscores = next % kUnderscoreCounts;
      return true;
    }
  }
  return false;
}

int SettleIdenticalGroup(PathManager* manager, uint32_t candidate, const uint8_t* lastBytes,
                         uint64_t lastLength) {
  if (!manager || !manager->skipIdentical) return 0;
  OutputNameMemory& names = manager->names;
  const uint32_t last = manager->listing ? names.pinnedCandidate : names.pinnedCandidate - 1;
  if (names.groupCount == 0 || !names.pinnedCandidate || candidate >= last) return 0;
  // The intended name of every output, and whether it holds the same.
  std::vector<char*> intended(names.groupCount, nullptr);
  bool same = true;
  for (uint32_t i = 0; i < names.groupCount && same; ++i) {
    OutputFile* kept = names.groupFiles[i];
    const uint32_t own = MemberCandidate(kept, candidate);
    intended[i] = own < kCandidates ? CandidatePath(kept, own / kUnderscoreCounts, own % kUnderscoreCounts) : nullptr;
    if (!intended[i] || (!manager->listing && SetHolds(&names.accounted, intended[i]))) {
      same = false;
      break;
    }
    const platform::FileHandle theirs = platform::OpenRegularFileIn(nullptr, intended[i]);
    if (theirs == platform::kInvalidFileHandle) {
      same = false;
      break;
    }
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    platform::FileHandle ours = platform::kInvalidFileHandle;
    OutputBytes a{};
    if (lastBytes && i + 1 == names.groupCount) {
      a = BlockBytes(lastBytes, lastLength);
    } else if (manager->listing) {
      same = KeptBytes(kept->stream, &data, &length) != 0;
      a = BlockBytes(data, length);
    } else {
      ours = platform::OpenRegularFileIn(nullptr, kept->path);
      same = ours != platform::kInvalidFileHandle;
      a = FileBytes(ours);
    }
    OutputBytes b = FileBytes(theirs);
    same = same && HoldSameOutput(&a, &b) != 0;
    platform::CloseFile(ours);
    platform::CloseFile(theirs);
  }
  // The group's own files go; their names are this run's no more.
  for (uint32_t i = 0; i < names.groupCount && same; ++i) {
    OutputFile* kept = names.groupFiles[i];
    if (manager->listing) {
      SetRemove(&manager->listed.files, kept->path);
      same = SetAdd(&manager->listed.files, intended[i]);
    } else {
      platform::Directory* directory = nullptr;
      char* leaf = UnderscoredLeaf(kept, kept->claimedAt % kUnderscoreCounts);
      same = leaf &&
             OpenVariant(kept, kept->claimedAt / kUnderscoreCounts, &directory) == platform::NameOutcome::Done &&
             platform::UnclaimFile(directory, leaf) && platform::FlushDirectory(directory);
      MemFree(leaf);
      platform::CloseDirectory(directory);
    }
    if (!same) break;  // what went is not reported as written (see below)
    SetAdd(&names.accounted, intended[i]);
    MemFree(kept->path);
    kept->path = intended[i];
    intended[i] = nullptr;
    kept->claimedAt = MemberCandidate(kept, candidate);
    kept->renamed = kept->claimedAt != 0;
    kept->alreadyThere = true;
  }
  for (char* path : intended) MemFree(path);
  return same ? 1 : 0;
}

void EndOutputGroup(PathManager* manager) {
  if (!manager) return;
  OutputNameMemory& names = manager->names;
  for (uint32_t i = 0; i < names.groupCount; ++i) DestroyOutputFile(names.groupFiles[i]);
  MemFree(names.groupFiles);
  names.groupFiles = nullptr;
  names.groupCount = names.groupCapacity = 0;
  names.grouped = 0;
  names.pinnedCandidate = 0;
  names.groupMoves = 0;
  names.groupRemakes = 0;
  ReleaseSet(&names.groupNames);
}

int CheckOutputBase(const char* directory, std::string* reason) {
  platform::Directory* base = platform::OpenOutputBase(directory);
  platform::TemporaryFile* probe = base ? platform::CreateTemporaryFile(base) : nullptr;
  const bool writable = probe && platform::FinishTemporaryFile(probe);
  if (!writable && reason) *reason = platform::LastFailureText();
  platform::DiscardTemporaryFile(probe);
  platform::CloseDirectory(base);
  return writable ? 1 : 0;
}

void ForgetListedNames(ListedNames* listed) {
  if (!listed) return;
  ReleaseSet(&listed->files);
  ReleaseSet(&listed->directories);
}

void ForgetOutputNames(OutputNameMemory* names) {
  if (!names) return;
  for (uint32_t i = 0; i < names->groupCount; ++i) DestroyOutputFile(names->groupFiles[i]);
  MemFree(names->groupFiles);
  ReleaseSet(&names->groupNames);
  ReleaseSet(&names->exhausted);
  ReleaseSet(&names->cleaned);
  ReleaseSet(&names->accounted);
  MemFree(names->lastName);
  MemFree(names->flushedDirectory);
  MemFill(names, 0, sizeof(*names));
}

}  // namespace tova
