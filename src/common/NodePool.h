// Memory for queue nodes. A node is usually made on a producer's thread and freed on a worker,
// and that cross-thread pattern sends the general allocator down its slow paths at every
// submission. So each thread keeps a cache of spare nodes (at most 1024, 64 KiB); a worker gives
// nodes back to the cache of the thread that made them, a whole run of them with one
// compare-and-swap. The cache of a thread that ends is kept for the next thread that starts.
#ifndef TAMSEL_COMMON_NODEPOOL_H
#define TAMSEL_COMMON_NODEPOOL_H

#include "common/QueueState.h"

#include <cstddef>

namespace tamsel::queueing {

struct NodeCache;

// Any thread. A node with an empty closure and no successor, from the calling thread's cache when
// it has one; nullptr when out of memory.
ClosureNode* allocateNode() noexcept;

// Fork handlers (ForkHandling.h): the lock of the caches of ended threads is held across a fork.
void lockNodeCachesForFork() noexcept;
void unlockNodeCachesAfterFork() noexcept;

// Collects nodes whose closures have run (and been destroyed) for their caches. One per run of
// closures, on the stack of the thread that runs them; gives everything back when destroyed.
class NodeReturn {
 public:
  NodeReturn() = default;
  NodeReturn(const NodeReturn&) = delete;
  NodeReturn& operator=(const NodeReturn&) = delete;
  ~NodeReturn() { flush(); }

  // `node` came from allocateNode, its closure is empty.
  void add(ClosureNode* node) noexcept;
  void flush() noexcept;

 private:
  NodeCache* home_ = nullptr;
  ClosureNode* first_ = nullptr;
  ClosureNode* last_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace tamsel::queueing

#endif
