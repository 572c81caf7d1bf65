// What the two progress pairs show: a bar position and the counter's text.
#pragma once

#include <cstdint>
#include <string>

namespace tova {

// Bar position 0..100 of done out of total: done is lowered to total, the
// quotient truncated; 0 when total is 0.
int ProgressPosition(uint32_t done, uint32_t total);

// The files counter, "done/total"; only a real total caps done.
std::string FileProgressText(uint32_t done, uint32_t total);
// The output counter, the number of files written.
std::string OutputCountText(uint32_t outputs);

// The status line at a job's end, code page 932: "完了: 出力 83、記録 2、対象外
// 300", or for a stopped job "中止しました: " and the same counts (files
// written, log lines of the job, input files passed over).
std::string JobEndText(bool stopped, uint32_t outputs, uint32_t logged, uint32_t skipped);
// The window's caption while a job runs: "<caption> - 42%" (the caption's
// bytes as they are given, in whichever encoding).
std::string CaptionWithProgress(const char* caption, int position);

}  // namespace tova
