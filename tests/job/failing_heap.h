// A heap for the job tests that can be told to fail. It takes the place of
// the platform's heap in this test program only (it defines the same three
// functions, so the linker never pulls in the real ones).
#pragma once

namespace tova::test {

// Lets `allowed` more allocations succeed, then fails every later one until
// AllowAllAllocations.
void FailAllocationsAfter(int allowed);
void AllowAllAllocations();

// Fails allocations for its lifetime, after `allowed` have succeeded.
class AllocationFailure {
 public:
  explicit AllocationFailure(int allowed) { FailAllocationsAfter(allowed); }
  ~AllocationFailure() { AllowAllAllocations(); }
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
};

}  // namespace tova::test
