#include "runtime/stream_path.h"

#include <cstdint>

#include "platform/platform.h"
#include "runtime/memory.h"
#include "runtime/strings.h"

namespace tova {
namespace {

// No path of this system comes near this; it keeps the size sums in range.
constexpr uint32_t kPathLimit = 0x10000000;

// The program's directory with its final separator, followed by `relative`.
// Sets *walkStart to the length of the directory part. None on failure.
char* ResolveAgainstProgramDirectory(const char* relative, uint32_t* walkStart) {
  uint32_t relativeLength = StrLength(relative);
  if (relativeLength >= kPathLimit) return nullptr;
  uint32_t size = relativeLength + 1024;
  char* buffer = nullptr;
  uint32_t length = 0;
  for (;;) {
    char* grown = static_cast<char*>(MemRealloc(buffer, size));
    if (!grown) {
      MemFree(buffer);
      return nullptr;
    }
    buffer = grown;
    length = platform::ExecutablePath(buffer, size);
    if (length == 0 || length >= kPathLimit) {
      MemFree(buffer);
      return nullptr;
    }
    // Room for the whole program path plus a separator and the relative path.
    if (static_cast<uint64_t>(length) + 2 < size - relativeLength) break;
    size += 1024;
  }
  uint32_t directoryLength = static_cast<uint32_t>(PathFindLastChar(buffer, kPathSeparator) + 1);
  if (directoryLength == 0 || buffer[directoryLength - 1] != kPathSeparator) buffer[directoryLength++] = kPathSeparator;
  MemCopy(buffer + directoryLength, relative, static_cast<size_t>(relativeLength) + 1);
  *walkStart = directoryLength;
  return buffer;
}

}  // namespace

int ResolveStreamPath(const char* path, int createDirectories, char** resolved) {
  if (!resolved) return 0;
  *resolved = nullptr;
  if (!path) return 0;

  char* full;
  uint32_t walkStart;
  if (const uint32_t root = platform::PathRootLength(path); root > 0) {
    // Absolute: the root itself (the drive, the server and share) is never
    // created.
    full = StrDuplicate(path);
    walkStart = root;
  } else {
    full = ResolveAgainstProgramDirectory(path, &walkStart);
  }
  if (!full) return 0;
  *resolved = full;
  if (!createDirectories) return 1;

  // Each prefix up to a separator names a directory; the last component is
  // the file itself. Anything already present under a name counts.
  uint32_t position = walkStart;
  for (;;) {
    int32_t found = PathFindChar(full + position, kPathSeparator);
    if (found < 0) return 1;
    uint32_t end = position + static_cast<uint32_t>(found);
    full[end] = '\0';
    bool present = platform::PathExists(full) || platform::CreateDirectory(full);
    full[end] = kPathSeparator;
    if (!present) return 0;
    position = end + 1;
  }
}

}  // namespace tova
