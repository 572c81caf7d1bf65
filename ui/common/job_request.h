// Building a job from what the user chose or dropped: a list of full paths
// becomes the job's file selection, with the output folder as its base.
#pragma once

#include <string>
#include <vector>

#include "driver/conversion_job.h"

namespace tova {

// The open-file dialog's result form of full paths: one path, or the
// directory they all share followed by the names below it; zero-terminated
// strings ended by an empty one. Empty when there is no path, or when the
// paths share no directory (on Windows: different drives).
std::string SelectionBuffer(const std::vector<std::string>& paths);

// A job over the paths, in their order, below `outputBase` (empty or none:
// beside the program). On failure returns none and points `failure` at the
// message to show: "必要なメモリが確保できませんでした" when memory runs
// out, "ファイル名設定用メモリの確保に失敗しました" when the selection
// cannot be made. The job context's slots are left for the dialog to fill.
ConversionJob* CreateJobForInputs(const std::vector<std::string>& paths, const char* outputBase,
                                  const char** failure);

// Checks, before a job starts, that the output tree can be written below
// `outputBase` (empty or none: beside the program), making the folder when
// it is missing. True, or false with the message box's text in *message (a
// system text): "出力先のフォルダに書き込めません", then the folder and the
// system's reason on lines of their own.
bool CheckOutputFolder(const char* outputBase, std::string* message);

}  // namespace tova
