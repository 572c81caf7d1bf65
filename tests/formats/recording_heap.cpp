/*
 * Serves heap requests from the C allocator, recording a size before testing it against the limit,
 * so that a refused request still counts towards the largest seen.
 */
#include "tests/formats/recording_heap.h"

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace {

std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_refuseFrom{0};

bool Refused(size_t count) {
  const size_t limit = g_refuseFrom.load();
  return limit != 0 && count >= limit;
}

void Record(size_t count) {
  size_t seen = g_largest.load();
  // A failed exchange reloads seen, so the loop ends once this count is stored or one at least as
  // large stands.
  while (count > seen && !g_largest.compare_exchange_weak(seen, count)) {
  }
}

}  // namespace

namespace tova::test {

void ResetLargestAllocation() { g_largest = 0; }
size_t LargestAllocation() { return g_largest.load(); }
void RefuseAllocationsFrom(size_t count) { g_refuseFrom = count; }

}  // namespace tova::test

namespace tova::platform {

void* HeapAllocate(size_t count) {
  Record(count);
  return Refused(count) ? nullptr : std::malloc(count);
}

void* HeapReallocate(void* block, size_t count) {
  Record(count);
  return Refused(count) ? nullptr : std::realloc(block, count);
}

void HeapRelease(void* block) { std::free(block); }

}  // namespace tova::platform
