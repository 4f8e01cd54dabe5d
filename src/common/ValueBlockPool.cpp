#include "common/ValueBlockPool.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tamsel::pooling {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

struct BlockCache;

// In front of every block: where it goes back to (null: the general allocator).
struct alignas(16) BlockHeader {
  BlockCache* home = nullptr;
  BlockHeader* next = nullptr;
};

// A shared_ptr's block of one value or one dictionary fits.
constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kSpareLimit = 1024;

struct BlockCache {
  BlockHeader* spare = nullptr;  // owner thread only
  std::size_t spareCount = 0;    // owner thread only
  std::atomic<BlockHeader*> returned{nullptr};
  std::atomic<std::size_t> returnedCount{0};
  BlockCache* nextUnowned = nullptr;  // guarded by the unowned list's mutex
};

// Every block, pooled or not, is a header followed by the caller's bytes.
void* newBlock(BlockCache* home, std::size_t size) {
  auto* header = new (::operator new(sizeof(BlockHeader) + size)) BlockHeader{home, nullptr};
  return header + 1;
}

void deleteBlock(BlockHeader* header) noexcept { ::operator delete(header); }

void freeList(BlockHeader* block) noexcept {
  while (block != nullptr) {
    BlockHeader* next = block->next;
    deleteBlock(block);
    block = next;
  }
}

// Caches of threads that ended. Blocks may still come back to them, so they are never freed; a
// new thread adopts one before it makes another.
struct UnownedCaches {
  std::mutex mutex;
  BlockCache* first = nullptr;
};

UnownedCaches& unownedCaches() noexcept {
  static auto* caches = new UnownedCaches;
  return *caches;
}

// Trivially destructible, so still readable while the thread's other locals are destroyed.
thread_local BlockCache* tCache = nullptr;
thread_local bool tCacheRetired = false;

struct CacheRetirement {
  ~CacheRetirement() {
    tCacheRetired = true;
    BlockCache* cache = tCache;
    if (cache == nullptr) return;
    tCache = nullptr;
    freeList(cache->spare);
    cache->spare = nullptr;
    cache->spareCount = 0;
    UnownedCaches& unowned = unownedCaches();
    const std::lock_guard lock(unowned.mutex);
    cache->nextUnowned = unowned.first;
    unowned.first = cache;
  }
};
thread_local CacheRetirement tCacheRetirement;

BlockCache* threadCache() noexcept {
  if (tCache != nullptr || tCacheRetired) return tCache;
  static_cast<void>(&tCacheRetirement);  // registers the retirement for this thread
  UnownedCaches& unowned = unownedCaches();
  {
    const std::lock_guard lock(unowned.mutex);
    if (unowned.first != nullptr) {
      tCache = unowned.first;
      unowned.first = tCache->nextUnowned;
      tCache->nextUnowned = nullptr;
      return tCache;
    }
  }
  tCache = new (std::nothrow) BlockCache;
  return tCache;
}

void keepSpare(BlockCache& cache, BlockHeader* block) noexcept {
  if (cache.spareCount >= kSpareLimit) {
    deleteBlock(block);
    return;
  }
  block->next = cache.spare;
  cache.spare = block;
  ++cache.spareCount;
}

// Owner thread, with no spare blocks: takes what other threads gave back, within the limit.
void takeReturned(BlockCache& cache) noexcept {
  BlockHeader* block = cache.returned.exchange(nullptr, std::memory_order_acquire);
  const std::size_t count = cache.returnedCount.exchange(0, std::memory_order_relaxed);
  if (count <= kSpareLimit) {
    cache.spare = block;
    cache.spareCount = count;
    return;
  }
  while (block != nullptr) {
    BlockHeader* next = block->next;
    keepSpare(cache, block);
    block = next;
  }
}

}  // namespace

void* allocateValueBlock(std::size_t size) {
  if (!kPooled || size > kBlockSize) return newBlock(nullptr, size);
  BlockCache* cache = threadCache();
  if (cache == nullptr) return newBlock(nullptr, kBlockSize);
  if (cache->spare == nullptr && cache->returned.load(std::memory_order_relaxed) != nullptr) takeReturned(*cache);
  BlockHeader* block = cache->spare;
  if (block == nullptr) return newBlock(cache, kBlockSize);
  cache->spare = block->next;
  // Spare blocks were last written by another thread: fetch the next one while this one is used.
  if (cache->spare != nullptr) __builtin_prefetch(cache->spare, 1);
  if (cache->spareCount != 0) --cache->spareCount;  // counts given back may lag behind
  return block + 1;
}

void freeValueBlock(void* bytes) noexcept {
  BlockHeader* header = static_cast<BlockHeader*>(bytes) - 1;
  BlockCache* home = header->home;
  if (home == nullptr) {
    deleteBlock(header);
    return;
  }
  if (home == tCache) {
    keepSpare(*home, header);
    return;
  }
  BlockHeader* seen = home->returned.load(std::memory_order_relaxed);
  do {
    header->next = seen;
  } while (!home->returned.compare_exchange_weak(seen, header, std::memory_order_release, std::memory_order_relaxed));
  home->returnedCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tamsel::pooling
