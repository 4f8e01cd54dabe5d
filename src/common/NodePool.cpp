#include "common/NodePool.h"

#include <atomic>
#include <mutex>
#include <new>

namespace tamsel::queueing {

struct NodeCache {
  ClosureNode* spare = nullptr;  // owner thread only
  std::size_t spareCount = 0;  // owner thread only; a hint for trimming
  std::atomic<ClosureNode*> returned{nullptr};
  std::atomic<std::size_t> returnedCount{0};
  NodeCache* nextUnowned = nullptr;  // guarded by the unowned list's mutex
};

namespace {

// Nodes of a cache's lists are linked through their queue link.
ClosureNode* nextOf(const ClosureNode* node) noexcept { return static_cast<ClosureNode*>(node->next); }

// Spare nodes a thread keeps; beyond that they go back to the general allocator.
constexpr std::size_t kSpareLimit = 1024;
// Nodes a worker collects for one cache before it gives them back.
constexpr std::size_t kReturnRun = 64;

// Caches of threads that ended. Nodes may still come back to them, so they are never freed;
// a new thread adopts one before it makes another.
struct UnownedCaches {
  std::mutex mutex;
  NodeCache* first = nullptr;
};

UnownedCaches& unownedCaches() noexcept {
  static UnownedCaches* caches = new UnownedCaches;
  return *caches;
}

void freeList(ClosureNode* node) noexcept {
  while (node != nullptr) {
    ClosureNode* next = nextOf(node);
    delete node;
    node = next;
  }
}

// Trivially destructible, so still readable while the thread's other locals are destroyed.
thread_local NodeCache* tCache = nullptr;
thread_local bool tCacheRetired = false;

struct CacheRetirement {
  ~CacheRetirement() {
    tCacheRetired = true;
    NodeCache* cache = tCache;
    if (cache == nullptr) return;
    tCache = nullptr;
    freeList(cache->spare);
    cache->spare = nullptr;
    cache->spareCount = 0;
    UnownedCaches& unowned = unownedCaches();
    const std::lock_guard<std::mutex> lock(unowned.mutex);
    cache->nextUnowned = unowned.first;
    unowned.first = cache;
  }
};
thread_local CacheRetirement tCacheRetirement;

NodeCache* threadCache() noexcept {
  if (tCache != nullptr || tCacheRetired) return tCache;
  static_cast<void>(&tCacheRetirement);  // registers the retirement for this thread
  UnownedCaches& unowned = unownedCaches();
  {
    const std::lock_guard<std::mutex> lock(unowned.mutex);
    if (unowned.first != nullptr) {
      tCache = unowned.first;
      unowned.first = tCache->nextUnowned;
      tCache->nextUnowned = nullptr;
      return tCache;
    }
  }
  tCache = new (std::nothrow) NodeCache;
  return tCache;
}

void keepSpare(NodeCache& cache, ClosureNode* node) noexcept {
  if (cache.spareCount >= kSpareLimit) {
    delete node;
    return;
  }
  node->next = cache.spare;
  cache.spare = node;
  ++cache.spareCount;
}

// Owner thread, with no spare nodes: takes what other threads gave back. A list within the limit
// is taken whole, without walking it (its nodes are still in the other threads' caches).
void takeReturned(NodeCache& cache) noexcept {
  ClosureNode* node = cache.returned.exchange(nullptr, std::memory_order_acquire);
  const std::size_t count = cache.returnedCount.exchange(0, std::memory_order_relaxed);
  if (count <= kSpareLimit) {
    cache.spare = node;
    cache.spareCount = count;
    return;
  }
  while (node != nullptr) {
    ClosureNode* next = nextOf(node);
    keepSpare(cache, node);
    node = next;
  }
}

}  // namespace

ClosureNode* allocateNode() noexcept {
  NodeCache* cache = threadCache();
  if (cache != nullptr) {
    if (cache->spare == nullptr && cache->returned.load(std::memory_order_relaxed) != nullptr) takeReturned(*cache);
    if (ClosureNode* node = cache->spare) {
      cache->spare = nextOf(node);
      // Spare nodes were last written by a worker: fetch the next one while this one is used.
      if (cache->spare != nullptr) __builtin_prefetch(cache->spare, 1);
      if (cache->spareCount != 0) --cache->spareCount;  // counts given back may lag behind
      node->next = nullptr;
      return node;
    }
  }
  auto* node = new (std::nothrow) ClosureNode;
  if (node != nullptr) node->home = cache;
  return node;
}

void lockNodeCachesForFork() noexcept { unownedCaches().mutex.lock(); }
void unlockNodeCachesAfterFork() noexcept { unownedCaches().mutex.unlock(); }

void NodeReturn::add(ClosureNode* node) noexcept {
  NodeCache* home = node->home;
  if (home == nullptr) {
    delete node;
    return;
  }
  if (home == tCache) {
    keepSpare(*home, node);
    return;
  }
  if (home != home_) flush();
  home_ = home;
  node->next = first_;
  first_ = node;
  if (last_ == nullptr) last_ = node;
  // Given back in runs of a bounded length, so a long turn keeps its producers supplied.
  if (++count_ == kReturnRun) flush();
}

void NodeReturn::flush() noexcept {
  if (first_ == nullptr) return;
  // A cache that already has its fill waiting gets no more: after a burst its owner may never
  // come back for them, and a backlog of nodes would stay in the list for good.
  if (home_->returnedCount.load(std::memory_order_relaxed) >= kSpareLimit) {
    for (ClosureNode* node = first_; node != nullptr;) {
      ClosureNode* next = nextOf(node);
      delete node;
      node = next;
    }
    home_ = nullptr;
    first_ = last_ = nullptr;
    count_ = 0;
    return;
  }
  ClosureNode* seen = home_->returned.load(std::memory_order_relaxed);
  do {
    last_->next = seen;
  } while (!home_->returned.compare_exchange_weak(seen, first_, std::memory_order_release, std::memory_order_relaxed));
  // Added after the list, so the owner may briefly see fewer than there are: a hint for trimming.
  home_->returnedCount.fetch_add(count_, std::memory_order_relaxed);
  home_ = nullptr;
  first_ = last_ = nullptr;
  count_ = 0;
}

}  // namespace tamsel::queueing
