// Memory for small immutable values (PropertyValue and PropertyDictionary blocks). A payload is
// built on a client's thread and usually let go on a queue's worker, and that cross-thread
// pattern sends the general allocator down its slow paths, the producer's and the worker's
// threads contending for one arena at every message. So each thread keeps spare blocks (at most
// 1024 of 80 bytes); a block freed on another thread goes back to the spare list of the thread
// that made it, with one compare-and-swap. The list of a thread that ends is kept for the next
// thread that starts. Larger requests, and every request under AddressSanitizer (which must see
// each block's life), go to the general allocator.
#ifndef TAMSEL_COMMON_VALUEBLOCKPOOL_H
#define TAMSEL_COMMON_VALUEBLOCKPOOL_H

#include <cstddef>
#include <new>

namespace tamsel::pooling {

// Any thread. Throws std::bad_alloc when memory runs out.
void* allocateValueBlock(std::size_t size);
// Any thread; `block` came from allocateValueBlock.
void freeValueBlock(void* block) noexcept;

// For std::allocate_shared.
template <class T>
struct ValueBlockAllocator {
  using value_type = T;
  ValueBlockAllocator() noexcept = default;
  template <class U>
  ValueBlockAllocator(const ValueBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(allocateValueBlock(count * sizeof(T))); }
  void deallocate(T* block, std::size_t) noexcept { freeValueBlock(block); }
  template <class U>
  bool operator==(const ValueBlockAllocator<U>&) const noexcept { return true; }
};

}  // namespace tamsel::pooling

#endif
