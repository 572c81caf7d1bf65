// The process heap.
#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace tova::platform {

// Serves memory from the process heap, where reallocating a null block allocates and releasing one
// does nothing.
void* HeapAllocate(size_t count) { return HeapAlloc(GetProcessHeap(), 0, count); }

void* HeapReallocate(void* block, size_t count) {
  if (!block) return HeapAlloc(GetProcessHeap(), 0, count);
  // On failure the result is null and the old block stays allocated.
  return HeapReAlloc(GetProcessHeap(), 0, block, count);
}

void HeapRelease(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace tova::platform
