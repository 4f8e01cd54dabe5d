#include "common/QueueState.h"

#include "common/DedicatedRunner.h"
#include "common/ForkHandling.h"
#include "common/Futex.h"
#include "common/NodePool.h"
#include "common/WorkerPool.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
namespace tamsel {

using queueing::kIdleBit;
using queueing::linkOf;
using queueing::markedIdle;

SerialQueue::State::State(std::string_view name, bool withOwnThread)
    : dedicated(withOwnThread ? std::make_unique<queueing::DedicatedRunner>() : nullptr),
      label(name),
      last_(markedIdle(&placeHolder_)),
      front_(&placeHolder_) {
  static_assert(sizeof(std::atomic<queueing::QueueNode*>) + sizeof(queueing::QueueNode) <= 64);
  static_assert(alignof(queueing::QueueNode) > kIdleBit);
  queueing::installForkHandlers();
  if (dedicated) queueing::registerDedicated(*this);
}

// Only an idle queue loses its last reference (a busy one is kept alive by its token holder), so
// there are no nodes left to free.
SerialQueue::State::~State() {
  if (dedicated) queueing::unregisterDedicated(*this);
}

// The holder pushes it as any node; the queue is not idle, so the push takes no token.
void SerialQueue::State::appendPlaceHolder() noexcept { static_cast<void>(push(&placeHolder_)); }

queueing::QueueNode* SerialQueue::State::popNext() noexcept {
  queueing::QueueNode* node = front_;
  queueing::QueueNode* next = linkOf(node).load(std::memory_order_acquire);
  if (node == &placeHolder_) {
    if (next == nullptr) return nullptr;
    front_ = node = next;
    next = linkOf(node).load(std::memory_order_acquire);
  }
  if (next == nullptr) {
    // `node` is the newest node, or a push is between its exchange and its link. The newest one
    // gets the place-holder behind it, so that nothing links to it once it is run.
    if (last_.load(std::memory_order_acquire) != node) return nullptr;
    appendPlaceHolder();
    next = linkOf(node).load(std::memory_order_acquire);
    if (next == nullptr) return nullptr;
  }
  front_ = next;
  __builtin_prefetch(next);  // read when this node is done
  return node;
}

bool SerialQueue::State::hasWork() const noexcept {
  return front_ != &placeHolder_ || last_.load(std::memory_order_acquire) != &placeHolder_;
}

queueing::QueueNode* SerialQueue::State::abandonWork() noexcept {
  // The nodes from the front on, the place-holder taken out wherever it is.
  queueing::QueueNode* first = nullptr;
  queueing::QueueNode** tail = &first;
  for (queueing::QueueNode* node = front_; node != nullptr;) {
    queueing::QueueNode* const next = node->next;
    if (node != &placeHolder_) {
      *tail = node;
      tail = &node->next;
    }
    node = next;
  }
  *tail = nullptr;
  placeHolder_.next = nullptr;
  front_ = &placeHolder_;
  last_.store(markedIdle(&placeHolder_), std::memory_order_relaxed);
  return first;
}

bool SerialQueue::State::tryGoIdle() noexcept {
  if (front_ != &placeHolder_) return false;
  const std::thread::id runner = owner.load(std::memory_order_relaxed);
  owner.store(std::thread::id{}, std::memory_order_relaxed);
  // Moved out first: once the queue shows idle, another thread may take the token and set it.
  std::shared_ptr<State> hold = std::move(keepAlive);
  queueing::QueueNode* expected = &placeHolder_;
  if (last_.compare_exchange_strong(expected, markedIdle(&placeHolder_), std::memory_order_release,
                                    std::memory_order_relaxed)) {
    return true;  // `hold` may end the state here; nothing of it is touched after
  }
  keepAlive = std::move(hold);
  owner.store(runner, std::memory_order_relaxed);
  return false;
}

}  // namespace tamsel

namespace tamsel::queueing {
namespace {

// A closure that throws ends the process here, as in any thread of its own.
void runClosure(const SerialQueue::Closure& closure) noexcept { closure(); }

}  // namespace

namespace {

// Turns of pool queues in progress, and this thread's share of them; a fork waits for the others.
std::atomic<int> gPoolTurns{0};
thread_local int tPoolTurns = 0;
std::atomic<bool> gForkPending{false};

class PoolTurnCount {
 public:
  explicit PoolTurnCount(const State& state) noexcept : counted_(!state.dedicated) {
    if (!counted_) return;
    ++tPoolTurns;
    gPoolTurns.fetch_add(1, std::memory_order_seq_cst);
  }
  ~PoolTurnCount() {
    if (!counted_) return;
    gPoolTurns.fetch_sub(1, std::memory_order_seq_cst);
    --tPoolTurns;
  }
  PoolTurnCount(const PoolTurnCount&) = delete;
  PoolTurnCount& operator=(const PoolTurnCount&) = delete;

 private:
  const bool counted_;
};

}  // namespace

void quiesceTurnsForFork() noexcept {
  gForkPending.store(true, std::memory_order_seq_cst);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (gPoolTurns.load(std::memory_order_seq_cst) > tPoolTurns && std::chrono::steady_clock::now() < deadline) {
    sched_yield();
  }
}

void resumeTurnsAfterFork() noexcept {
  // In a child the other threads' turns are gone with the threads.
  gPoolTurns.store(tPoolTurns, std::memory_order_relaxed);
  gForkPending.store(false, std::memory_order_relaxed);
}

TurnEnd runTurn(State& state, const SyncBarrier* own, std::size_t budget, int lingerChecks, bool keepToken) noexcept {
  const PoolTurnCount counted(state);
  state.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  NodeReturn spent;
  const auto settle = [hook = state.settle] {
    if (hook != nullptr) hook();
  };
  std::size_t ran = 0;
  unsigned linkWaits = 0;
  for (;;) {
    QueueNode* node = state.popNext();
    if (node == nullptr) {
      if (state.hasWork()) {
        idleSpin(linkWaits++);  // a push is linking its node
        continue;
      }
      settle();
      const int checks = gForkPending.load(std::memory_order_relaxed) ? 0 : lingerChecks;
      for (int check = 0; check < checks && !state.hasWork(); ++check) cpuRelax();
      if (keepToken && !state.hasWork()) {
        state.owner.store(std::thread::id{}, std::memory_order_relaxed);
        return TurnEnd::Drained;
      }
      if (!state.hasWork() && state.tryGoIdle()) return TurnEnd::Idle;
      continue;
    }
    linkWaits = 0;
    if (node->kind == NodeKind::kCarried) {
      auto* carried = static_cast<CarriedNode*>(node);
      carried->run(carried);
    } else if (node->kind == NodeKind::kBarrier) {
      settle();
      auto* barrier = static_cast<SyncBarrier*>(node);
      if (barrier == own) return TurnEnd::ReachedOwnBarrier;
      handOver(state, *barrier);
      return TurnEnd::HandedOver;
    } else {
      settle();
      auto* closure = static_cast<ClosureNode*>(node);
      runClosure(closure->closure);
      closure->closure = nullptr;  // its captures end here, on the queue
      settle();
      spent.add(closure);
    }
    if (++ran >= budget && state.hasWork()) {
      settle();
      return TurnEnd::BudgetSpent;
    }
  }
}

void scheduleTurn(State& state) noexcept {
  if (state.dedicated) {
    state.dedicated->schedule(state);
  } else {
    WorkerPool::instance().schedule(state);
  }
}

void finishTurn(State& state) noexcept {
  if (state.tryGoIdle()) return;
  state.owner.store(std::thread::id{}, std::memory_order_relaxed);
  const std::shared_ptr<State> hold = state.keepAlive;
  scheduleTurn(state);
}

void scheduleIdleQueue(const std::shared_ptr<State>& state) noexcept {
  state->keepAlive = state;
  scheduleTurn(*state);
}

bool submit(const std::shared_ptr<State>& state, SerialQueue::Closure&& closure) noexcept {
  ClosureNode* node = allocateNode();
  if (node == nullptr) {
    reportQueueProblem(state->label, "out of memory, a closure was dropped");
    return false;
  }
  node->closure = std::move(closure);
  enqueue(state, node);
  return true;
}

void handOver(State& state, SyncBarrier& barrier) noexcept {
  state.owner.store(std::thread::id{}, std::memory_order_relaxed);
  // The waiter may finish and drop the state's last reference as soon as it sees the flag.
  const std::shared_ptr<State> hold = state.keepAlive;
  barrier.handedOver.store(1, std::memory_order_release);
  wakeSyncWaiters(state);
}

void wakeSyncWaiters(State& state) noexcept {
  const uint32_t before = state.syncWord.fetch_add(kSyncEpochStep, std::memory_order_acq_rel);
  if ((before & kSyncWaiterMask) != 0) futexWake(state.syncWord, 0);
}

void reportQueueProblem(std::string_view label, const char* problem) noexcept {
  std::fprintf(stderr, "TamselTrace: serial queue \"%.*s\": %s\n", static_cast<int>(label.size()), label.data(),
               problem);
  std::fflush(stderr);
}

void abortQueue(std::string_view label, const char* problem) noexcept {
  reportQueueProblem(label, problem);
  std::abort();
}

}  // namespace tamsel::queueing
