#include "ui/common/progress_display.h"

#include "platform/platform.h"

namespace tova {

int ProgressPosition(uint32_t done, uint32_t total) {
  if (total == 0) return 0;
  if (done > total) done = total;
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

std::string FileProgressText(uint32_t done, uint32_t total) {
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

}  // namespace tova
