/*
 * Finds the running program's path and, from it, the program's directory.
 */
#include "ui/common/program_path.h"

#include "platform/platform.h"

namespace tova {

bool ReadProgramPath(std::string* path) {
  if (!path) return false;
  // A buffer that grows until the path fits; the growth is bounded.
  uint32_t size = 261;
  for (int tries = 0; tries < 16; ++tries) {
    std::string buffer(size, '\0');
    const uint32_t length = platform::ExecutablePath(buffer.data(), size);
    if (length == 0) return false;
    // A length equal to the size counts as cut short; the next buffer is then at least 32 bytes
    // larger.
    if (length < size) {
      buffer.resize(length);
      *path = std::move(buffer);
      return true;
    }
    size = length + 32;
  }
  return false;
}

bool ReadProgramDirectory(std::string* directory) {
  std::string path;
  if (!directory || !ReadProgramPath(&path)) return false;
  const size_t separator = path.rfind(platform::kPathSeparator);
  if (separator == std::string::npos) return false;
  // A separator at index 0 is the root itself and is kept, giving "/" instead of an empty string.
  path.resize(separator == 0 ? 1 : separator);
  *directory = std::move(path);
  return true;
}

}  // namespace tova
