#include "runtime/memory.h"

#include <cstring>

#include "platform/platform.h"

namespace tova {

void* MemAlloc(size_t count) { return platform::HeapAllocate(count ? count : 1); }

void* MemRealloc(void* block, size_t count) {
  if (!block) return MemAlloc(count);
  return platform::HeapReallocate(block, count ? count : 1);
}

void MemFree(void* block) {
  if (block) platform::HeapRelease(block);
}

void* MemFill(void* destination, int value, size_t count) {
  if (!destination) return nullptr;
  if (count) std::memset(destination, value, count);
  return destination;
}

void MemCopy(void* destination, const void* source, size_t count) {
  if (!destination || !source || count == 0 || destination == source) return;
  // memmove copies from the end when the destination overlaps the source's
  // tail, and a word at a time: the 32-bit bitmap rows go through here.
  std::memmove(destination, source, count);
}

int MemCompare(const void* first, const void* second, size_t count) {
  if (!first || !second || first == second) return 0;
  // Byte by byte, stopping at the first difference: callers compare
  // zero-terminated names over the longer one's length, and nothing past a
  // difference may be read (memcmp may read the whole range).
  const unsigned char* a = static_cast<const unsigned char*>(first);
  const unsigned char* b = static_cast<const unsigned char*>(second);
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

char* StrDuplicate(const char* text) {
  if (!text) return nullptr;
  uint32_t length = StrLength(text);
  char* copy = static_cast<char*>(MemAlloc(static_cast<size_t>(length) + 1));
  if (!copy) return nullptr;
  MemCopy(copy, text, static_cast<size_t>(length) + 1);
  return copy;
}

uint32_t StrLength(const char* text) {
  if (!text) return 0;
  uint32_t length = 0;
  while (text[length]) ++length;
  return length;
}

}  // namespace tova
