#include "job/unique_output_path.h"

#include "platform/platform.h"
#include "runtime/byte_stream.h"
#include "runtime/memory.h"
#include "runtime/stream_path.h"
#include "runtime/strings.h"

namespace tova {

namespace {

constexpr int kDirectoryVariants = 100;  // D, D01 ... D99
constexpr int kUnderscoreCounts = 10;    // 0 ... 9 underscores before the leaf

// True when anything is present under the candidate's full path, the one
// the probe stream would open.
bool IsTaken(const char* candidate) {
  char* full = nullptr;
  const int resolved = ResolveStreamPath(candidate, 0, &full);
  const bool taken = !resolved || !full || platform::PathExists(full);
  MemFree(full);
  return taken;
}

}  // namespace

char* MakeUniqueOutputPath(const PathManager* manager, const char* name, const char* extension) {
  if (!manager || !name || !manager->baseDirectory) return nullptr;
  const char* relative = TopRelativeDirectory(manager);
  if (!relative) return nullptr;

  ByteStream* probe = CreateFileStream();
  if (!probe) return nullptr;

  const uint32_t baseLength = StrLength(manager->baseDirectory);
  const uint32_t relativeLength = StrLength(relative);
  const uint32_t nameLength = StrLength(name);
  const uint32_t extensionLength = StrLength(extension);

  // D: base and relative directory without the trailing separator.
  uint32_t dLength = baseLength + relativeLength;
  char* d = static_cast<char*>(MemAlloc(size_t{dLength} + 1));
  // Room for D, two digits, a separator, nine underscores, the name and the
  // extension that may be appended.
  const size_t room = size_t{dLength} + 3 + (kUnderscoreCounts - 1) + nameLength +
                      extensionLength + 1;
  char* candidate = static_cast<char*>(MemAlloc(room));
  char* result = nullptr;
  if (d && candidate) {
    MemCopy(d, manager->baseDirectory, baseLength);
    MemCopy(d + baseLength, relative, relativeLength);
    d[dLength] = '\0';
    const int32_t cut = PathFindLastChar(d, kPathSeparator);
    if (cut >= 0) {
      d[cut] = '\0';
      dLength = static_cast<uint32_t>(cut);
    }

    const int32_t split = PathFindLastChar(name, kPathSeparator);
    const uint32_t prefixLength = static_cast<uint32_t>(split + 1);  // 0 without a separator
    const char* leaf = name + prefixLength;
    const uint32_t leafLength = nameLength - prefixLength;

    for (int v = 0; v < kDirectoryVariants && !result; ++v) {
      uint32_t at = dLength;
      MemCopy(candidate, d, dLength);
      if (v > 0) {
        candidate[at++] = static_cast<char>('0' + v / 10);
        candidate[at++] = static_cast<char>('0' + v % 10);
      }
      candidate[at++] = kPathSeparator;
      MemCopy(candidate + at, name, prefixLength);
      at += prefixLength;
      for (int u = 0; u < kUnderscoreCounts; ++u) {
        uint32_t end = at;
        for (int i = 0; i < u; ++i) candidate[end++] = '_';
        MemCopy(candidate + end, leaf, leafLength);
        end += leafLength;
        candidate[end] = '\0';
        if (extension) ReplaceExtension(candidate, extension);
        if (IsTaken(candidate)) continue;
        if (StreamOpen(probe, candidate, STREAM_WRITE,
                       STREAM_CREATE_ALWAYS | STREAM_DELETE_ON_CLOSE)) {
          // Closing deletes the probe; the directories leading to it stay.
          StreamClose(probe);
          result = StrDuplicate(candidate);
          break;
        }
      }
    }
  }
  MemFree(candidate);
  MemFree(d);
  StreamDestroy(probe);
  return result;
}

}  // namespace tova
