// The heap of the formats tests: the platform's three heap functions,
// defined here so that this program records the largest single request.
#pragma once

#include <cstddef>

namespace tova::test {

void ResetLargestAllocation();
size_t LargestAllocation();

}  // namespace tova::test
