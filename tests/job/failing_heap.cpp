/*
 * Implements the platform's three heap functions over malloc, realloc and free, with one atomic
 * countdown that decides whether an allocation or reallocation gets memory or null; releasing is
 * never refused.
 */
#include "tests/job/failing_heap.h"

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace {

std::atomic<int> g_allowed{-1};  // -1: no failures

bool ShouldFail() {
  int allowed = g_allowed.load();
  while (allowed >= 0) {
    if (allowed == 0) return true;
    // A failed exchange reloads `allowed`, so the loop judges the current count again: with 1
    // left, one thread takes it and the others then see 0 and fail.
    if (g_allowed.compare_exchange_weak(allowed, allowed - 1)) return false;
  }
  return false;
}

}  // namespace

namespace tova::test {

void FailAllocationsAfter(int allowed) { g_allowed = allowed; }
void AllowAllAllocations() { g_allowed = -1; }

}  // namespace tova::test

namespace tova::platform {

void* HeapAllocate(size_t count) { return ShouldFail() ? nullptr : std::malloc(count); }

void* HeapReallocate(void* block, size_t count) {
  return ShouldFail() ? nullptr : std::realloc(block, count);
}

void HeapRelease(void* block) { std::free(block); }

}  // namespace tova::platform
