// The files a job converts, made from the user's selection: a selected file
// stands for itself; a selected folder stands for every regular file beneath
// it, sorted by path, symbolic links not followed. A file found in folder F
// at relative directory R is converted as if the output base were
// <base>/<F's name>/R, so two folders disc1 and disc2 with a data.pak each
// give disc1/data_pak/ and disc2/data_pak/.
#pragma once

#include <cstdint>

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

// Fills the list from the selection, in its order, each folder expanded in
// place. A folder (or a folder beneath it) that cannot be read is logged as
// it is met, "ファイルが開けませんでした(抽出スレッド最上位)" with its path,
// and gives nothing. 1, or 0 when memory runs out (the list is then empty).
int CollectJobInputs(const FileSelection* selection, JobContext* jobContext, JobInputList* list);

}  // namespace tova
