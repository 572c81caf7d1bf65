/*
 * Turns a job's counters into the bar position and the texts the dialog shows, each formatted in a
 * local buffer and returned as a string.
 */
#include "ui/common/progress_display.h"

#include "platform/platform.h"
#include "runtime/sjis_text.h"

namespace tova {
namespace {

const SjisText kFinishedFormat{u8"完了: 出力 %u、記録 %u、対象外 %u"};
const SjisText kStoppedFormat{u8"中止しました: 出力 %u、記録 %u、対象外 %u"};

}  // namespace

int ProgressPosition(uint32_t done, uint32_t total) {
  if (total == 0) return 0;
  if (done > total) done = total;
  // Truncation keeps 100 for the real end: 2 of 3 gives 66, and 999 of 1000 gives 99.
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

std::string FileProgressText(uint32_t done, uint32_t total) {
  // With a total of 0 the count is left as it is, so 5 done reads "5/0".
  if (total != 0 && done > total) done = total;
  char text[platform::kFormatLimit];
  platform::FormatText(text, "%d/%d", done, total);
  return text;
}

std::string OutputCountText(uint32_t outputs) {
  char text[platform::kFormatLimit];
  platform::FormatText(text, "%d", outputs);
  return text;
}

std::string JobEndText(bool stopped, uint32_t outputs, uint32_t logged, uint32_t skipped) {
  char text[platform::kFormatLimit];
  platform::FormatText(text, stopped ? kStoppedFormat.c_str() : kFinishedFormat.c_str(), outputs, logged, skipped);
  return text;
}

std::string CaptionWithProgress(const char* caption, int position) {
  char text[platform::kFormatLimit];
  // The doubled percent sign prints a single one after the number.
  platform::FormatText(text, "%s - %d%%", caption ? caption : "", position);
  return text;
}

}  // namespace tova
