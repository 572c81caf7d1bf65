// The process heap: the C library's allocator.
#include <malloc.h>

#include <cstdlib>

#include "platform/platform.h"

namespace tova::platform {

namespace {

// Blocks from 128 KiB on are mapped and unmapped on their own, whatever came
// before. Left alone, glibc raises that threshold once a large block has
// been freed; every worker's arena then keeps the largest image it has
// converted, and the memory of a run grows with its number of workers
// however few images are converted at once.
constexpr int kMappedBlockBytes = 128 * 1024;

void FixLargeBlocksOnce() {
  static const bool fixed = mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes) == 1;
  (void)fixed;
}

}  // namespace

void* HeapAllocate(size_t count) {
  FixLargeBlocksOnce();
  return std::malloc(count);
}

void* HeapReallocate(void* block, size_t count) {
  FixLargeBlocksOnce();
  return std::realloc(block, count);
}

void HeapRelease(void* block) { std::free(block); }

}  // namespace tova::platform
