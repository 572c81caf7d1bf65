// The heap of the formats tests: the platform's three heap functions,
// defined here so that this program records the largest single request and
// can refuse large ones.
#pragma once

#include <cstddef>

namespace tova::test {

void ResetLargestAllocation();
size_t LargestAllocation();
// Refuses every request of `count` bytes or more; 0 refuses none.
void RefuseAllocationsFrom(size_t count);

}  // namespace tova::test
