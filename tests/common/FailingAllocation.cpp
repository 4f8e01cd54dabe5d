#include "common/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kDisarmed = 0;
thread_local std::size_t tFailingSize = kDisarmed;
thread_local bool tFired = false;

void* allocate(std::size_t size, bool nothrow) noexcept {
  if (nothrow && tFailingSize != kDisarmed && size == tFailingSize) {
    tFailingSize = kDisarmed;
    tFired = true;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment, bool nothrow) noexcept {
  if (nothrow && tFailingSize != kDisarmed && size == tFailingSize) {
    tFailingSize = kDisarmed;
    tFired = true;
    return nullptr;
  }
  const auto align = static_cast<std::size_t>(alignment);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  void* block = allocateAligned(size, alignment, /*nothrow=*/false);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocateOrThrow(std::size_t size) {
  void* block = allocate(size, /*nothrow=*/false);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace tamsel::testing {

FailNextAllocation::FailNextAllocation(std::size_t size) noexcept {
  tFailingSize = size;
  tFired = false;
}

FailNextAllocation::~FailNextAllocation() { tFailingSize = kDisarmed; }

bool FailNextAllocation::fired() const noexcept { return tFired; }

}  // namespace tamsel::testing

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, /*nothrow=*/true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, /*nothrow=*/true); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment, /*nothrow=*/true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment, /*nothrow=*/true);
}
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
