// The input files of a job, as the open-file dialog delivers them.
#pragma once

#include <cstdint>

namespace tova {

struct FileSelection {
  uint32_t fileCount;  // counts only while fileNames exists
  char* directory;     // prefix of every name; ends with the separator when not empty
  char** fileNames;    // names without directory, in selection order; none when empty
};

void InitFileSelection(FileSelection* selection);
void ReleaseFileSelection(FileSelection* selection);

// Fills the record from the dialog's result form: zero-terminated strings,
// the last followed by an empty one. Either one full path, or a directory
// followed by one or more names. The previous content is released first.
// 1/0 (0 when memory runs out; the record is then empty).
int ParseFileSelection(FileSelection* selection, const char* buffer);

uint32_t FileSelectionCount(const FileSelection* selection);
// A new string: the directory followed by name `index`; none when there is
// no such name or memory runs out. The caller frees it with MemFree.
char* FileSelectionPath(const FileSelection* selection, uint32_t index);

}  // namespace tova
