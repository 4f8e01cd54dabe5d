#include "common/ForkHandling.h"

#include "common/DedicatedRunner.h"
#include "common/NodePool.h"
#include "common/TimerThread.h"
#include "common/WorkerPool.h"

#include <pthread.h>

#include <mutex>
#include <thread>
#include <vector>

namespace tamsel::queueing {
namespace {

struct DedicatedQueues {
  std::mutex mutex;
  std::vector<State*> states;  // guarded by mutex
};

DedicatedQueues& dedicatedQueues() noexcept {
  static DedicatedQueues* queues = new DedicatedQueues;
  return *queues;
}

// Closures a child dropped: kept reachable so that leak checkers do not count them.
QueueNode* gInheritedNodes = nullptr;

void keepInherited(QueueNode* chain) noexcept {
  if (chain == nullptr) return;
  QueueNode* last = chain;
  while (last->next != nullptr) last = last->next;
  last->next = gInheritedNodes;
  gInheritedNodes = chain;
}

void prepareFork() noexcept {
  // First, with no lock held: a turn that is ending may still need one.
  quiesceTurnsForFork();
  dedicatedQueues().mutex.lock();
  TimerThread::instance().prepareFork();
  WorkerPool::instance().prepareFork();
  lockNodeCachesForFork();
}

void afterForkInParent() noexcept {
  unlockNodeCachesAfterFork();
  WorkerPool::instance().afterForkInParent();
  TimerThread::instance().afterForkInParent();
  dedicatedQueues().mutex.unlock();
  resumeTurnsAfterFork();
}

void afterForkInChild() noexcept {
  unlockNodeCachesAfterFork();
  WorkerPool::instance().afterForkInChild();
  DedicatedQueues& dedicated = dedicatedQueues();
  for (State* state : dedicated.states) {
    // A fork from inside one of the queue's own closures keeps that turn going.
    if (state->owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) continue;
    dropInheritedWork(*state);
    state->dedicated->afterForkInChild();
  }
  dedicated.mutex.unlock();
  TimerThread::instance().afterForkInChild();
  resumeTurnsAfterFork();
}

}  // namespace

void installForkHandlers() noexcept {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(prepareFork, afterForkInParent, afterForkInChild); });
}

void registerDedicated(State& state) noexcept {
  DedicatedQueues& dedicated = dedicatedQueues();
  const std::lock_guard<std::mutex> lock(dedicated.mutex);
  try {
    dedicated.states.push_back(&state);
  } catch (...) {
    // Out of memory: this queue is not reset in a child.
  }
}

void unregisterDedicated(State& state) noexcept {
  DedicatedQueues& dedicated = dedicatedQueues();
  const std::lock_guard<std::mutex> lock(dedicated.mutex);
  std::erase(dedicated.states, &state);
}

void dropInheritedWork(State& state) noexcept {
  // The holder's reference stays (the next push replaces it): the state lives on, idle.
  keepInherited(state.abandonWork());
  state.owner.store(std::thread::id{}, std::memory_order_relaxed);
  state.syncWord.store(0, std::memory_order_relaxed);
}

}  // namespace tamsel::queueing
