// The files a job converts, made from the user's selection: a selected file
// stands for itself; a selected folder stands for every regular file beneath
// it, sorted by path, symbolic links not followed. A file found in folder F
// at relative directory R is converted as if the output base were
// <base>/<F's name>/R, so two folders disc1 and disc2 with a data.pak each
// give disc1/data_pak/ and disc2/data_pak/. The walk never reads the job's
// own output: it passes over the output base and <base>/<F's name>/ where it
// meets them (known by file identity, whatever they are called), and over
// every hidden temporary of an output being written.
#pragma once

#include <cstdint>
#include <string>

#include "job/file_selection.h"
#include "job/job_context.h"

namespace tova {

struct JobInput {
  char* path;         // exact path, owned
  char* baseSuffix;   // owned; none for a selected file, else "F/R/" below the job's base
};

struct JobInputList {
  JobInput* items;
  uint32_t count;
  uint32_t capacity;
};

void InitJobInputList(JobInputList* list);
void ReleaseJobInputList(JobInputList* list);

// The name F that a selected folder's outputs go below. A spelling that
// names the folder only by where it leads (it ends in a separator, "." or
// "..": "..", "x/..", "dir/") gives the last component of its physical path;
// any other its own last component (a link named games stays games). A
// root gives "root", a Windows drive root its letter. F is never ".", ".."
// or empty. False when a physical path is needed and cannot be found.
bool FolderOutputName(const char* folder, std::string* name);

// Fills the list from the selection, in its order, each folder expanded in
// place. `base` is the job's output base (ending in a separator). A folder
// (or a folder beneath it) that cannot be read is logged as it is met,
// "ファイルが開けませんでした(抽出スレッド最上位)" with its path, and gives
// nothing. 1, or 0 when memory runs out (the list is then empty).
int CollectJobInputs(const FileSelection* selection, const char* base, JobContext* jobContext,
                     JobInputList* list);

}  // namespace tova
