// The process heap: the C library's allocator.
#include <cstdlib>

#include "platform/platform.h"

namespace tova::platform {

void* HeapAllocate(size_t count) { return std::malloc(count); }

void* HeapReallocate(void* block, size_t count) { return std::realloc(block, count); }

void HeapRelease(void* block) { std::free(block); }

}  // namespace tova::platform
