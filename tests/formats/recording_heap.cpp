#include "tests/formats/recording_heap.h"

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace {

std::atomic<size_t> g_largest{0};

void Record(size_t count) {
  size_t seen = g_largest.load();
  while (count > seen && !g_largest.compare_exchange_weak(seen, count)) {
  }
}

}  // namespace

namespace tova::test {

void ResetLargestAllocation() { g_largest = 0; }
size_t LargestAllocation() { return g_largest.load(); }

}  // namespace tova::test

namespace tova::platform {

void* HeapAllocate(size_t count) {
  Record(count);
  return std::malloc(count);
}

void* HeapReallocate(void* block, size_t count) {
  Record(count);
  return std::realloc(block, count);
}

void HeapRelease(void* block) { std::free(block); }

}  // namespace tova::platform
