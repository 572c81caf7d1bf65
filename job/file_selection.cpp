/*
 * Splits a list of zero-terminated strings into a directory prefix and separate names, and joins
 * them again into full paths on request. Both input forms end up in the same record, so
 * FileSelectionPath needs no cases. InitFileSelection has to run on a new record before anything
 * else, since parsing begins by releasing what the fields point to.
 */
#include "job/file_selection.h"

#include "runtime/memory.h"
#include "runtime/strings.h"

namespace tova {

namespace {

// A heap copy of the first `length` bytes of text, zero-terminated.
char* CopyPrefix(const char* text, uint32_t length, uint32_t extra = 0) {
  // `extra` reserves bytes after the terminator, so that the caller can append without another
  // allocation.
  char* copy = static_cast<char*>(MemAlloc(size_t{length} + extra + 1));
  if (!copy) return nullptr;
  MemCopy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

void InitFileSelection(FileSelection* selection) {
  if (!selection) return;
  selection->fileCount = 0;
  selection->directory = nullptr;
  selection->fileNames = nullptr;
}

void ReleaseFileSelection(FileSelection* selection) {
  if (!selection) return;
  if (selection->fileNames) {
    // Entries may be null here, when parsing stopped halfway through the names.
    for (uint32_t i = 0; i < selection->fileCount; ++i) MemFree(selection->fileNames[i]);
    MemFill(selection->fileNames, 0, size_t{selection->fileCount} * sizeof(char*));
    MemFree(selection->fileNames);
  }
  MemFree(selection->directory);
  InitFileSelection(selection);
}

int ParseFileSelection(FileSelection* selection, const char* buffer) {
  if (!selection) return 0;
  ReleaseFileSelection(selection);
  if (!buffer) return 0;
  // The list ends at the first empty string: an empty first string is an
  // empty selection, not a file with an empty name.
  if (buffer[0] == '\0') return 1;

  const uint32_t length = StrLength(buffer);
  // Reads past the first terminator, so even a single path needs the empty string after it.
  const char* rest = buffer + length + 1;
  const int32_t slash = PathFindLastChar(buffer, kPathSeparator);

  // The separator is added only when the directory lacks it. With '/' as the separator, "/a/b" has
  // its last one at 2, not at 3, and becomes "/a/b/"; "/" has it at 0, its last index, and stays.
  if (rest[0] != '\0') {
    // A directory followed by names.
    const bool append = slash != static_cast<int32_t>(length - 1);
    uint32_t count = 0;
    for (const char* p = rest; *p; p += StrLength(p) + 1) ++count;
    selection->directory = CopyPrefix(buffer, length, append ? 1 : 0);
    selection->fileNames = static_cast<char**>(MemAlloc(size_t{count} * sizeof(char*)));
    if (!selection->directory || !selection->fileNames) {
      // Cleared after the free, so that ReleaseFileSelection does not free the table again.
      MemFree(selection->fileNames);
      selection->fileNames = nullptr;
      ReleaseFileSelection(selection);
      return 0;
    }
    if (append) {
      selection->directory[length] = kPathSeparator;
      selection->directory[length + 1] = '\0';
    }
    // The slots are zeroed before fileCount covers them: if a copy fails below, the release finds
    // null in the slots not yet filled.
    MemFill(selection->fileNames, 0, size_t{count} * sizeof(char*));
    selection->fileCount = count;
    const char* p = rest;
    for (uint32_t i = 0; i < count; ++i, p += StrLength(p) + 1) {
      selection->fileNames[i] = StrDuplicate(p);
      if (!selection->fileNames[i]) {
        ReleaseFileSelection(selection);
        return 0;
      }
    }
    return 1;
  }

  // One full path: the directory keeps its trailing separator.
  const uint32_t cut = static_cast<uint32_t>(slash + 1);  // 0 when there is none
  // For "/a/b.bin" the slash is at 2 and cut is 3, giving "/a/" and "b.bin"; a bare "b.bin" gives
  // an empty directory and the whole name.
  selection->directory = CopyPrefix(buffer, cut);
  selection->fileNames = static_cast<char**>(MemAlloc(sizeof(char*)));
  char* name = StrDuplicate(buffer + cut);
  if (!selection->directory || !selection->fileNames || !name) {
    MemFree(name);
    MemFree(selection->fileNames);
    selection->fileNames = nullptr;
    ReleaseFileSelection(selection);
    return 0;
  }
  selection->fileNames[0] = name;
  selection->fileCount = 1;
  return 1;
}

uint32_t FileSelectionCount(const FileSelection* selection) {
  if (!selection || !selection->fileNames) return 0;
  return selection->fileCount;
}

char* FileSelectionPath(const FileSelection* selection, uint32_t index) {
  if (!selection || !selection->fileNames || index >= selection->fileCount) return nullptr;
  const char* name = selection->fileNames[index];
  if (!name) return nullptr;
  const char* directory = selection->directory ? selection->directory : "";
  const uint32_t dirLength = StrLength(directory);
  const uint32_t nameLength = StrLength(name);
  char* path = static_cast<char*>(MemAlloc(size_t{dirLength} + nameLength + 1));
  if (!path) return nullptr;
  // Plain joining is enough, because a directory that is not empty already ends with its
  // separator.
  MemCopy(path, directory, dirLength);
  MemCopy(path + dirLength, name, nameLength);
  path[dirLength + nameLength] = '\0';
  return path;
}

}  // namespace tova
