// Allocation failure on demand: a test program that links FailingAllocation.cpp replaces the
// global operator new and delete, aligned forms too (malloc, aligned_alloc and free underneath),
// and a FailNextAllocation makes the next nothrow allocation of one size on the calling thread
// give null, as it would when memory runs out. Only the nothrow forms, which the library uses
// where it handles the failure itself (queue nodes, record blocks), so that an unrelated object
// of the same size is spared.
#ifndef TAMSEL_TESTS_COMMON_FAILINGALLOCATION_H
#define TAMSEL_TESTS_COMMON_FAILINGALLOCATION_H

#include <cstddef>

namespace tamsel::testing {

class FailNextAllocation {
 public:
  explicit FailNextAllocation(std::size_t size) noexcept;
  ~FailNextAllocation();
  FailNextAllocation(const FailNextAllocation&) = delete;
  FailNextAllocation& operator=(const FailNextAllocation&) = delete;

  // Whether an allocation has been made to fail; a test that expects one checks it, so that a
  // change of sizes cannot make it pass without testing anything.
  bool fired() const noexcept;
};

}  // namespace tamsel::testing

#endif
