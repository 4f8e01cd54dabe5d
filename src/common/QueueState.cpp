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
namespace {

// Marks an idle inbox; never dereferenced.
alignas(queueing::QueueNode) char gIdleTag;
queueing::QueueNode* idleMark() noexcept { return reinterpret_cast<queueing::QueueNode*>(&gIdleTag); }

// Reverses a list pushed newest first, in place.
queueing::QueueNode* oldestFirst(queueing::QueueNode* newest) noexcept {
  queueing::QueueNode* oldest = nullptr;
  while (newest != nullptr) {
    queueing::QueueNode* next = newest->next;
    newest->next = oldest;
    oldest = newest;
    newest = next;
  }
  return oldest;
}

}  // namespace

SerialQueue::State::State(std::string_view name, bool withOwnThread)
    : inbox(idleMark()),
      dedicated(withOwnThread ? std::make_unique<queueing::DedicatedRunner>() : nullptr),
      takenOrder(withOwnThread ? std::make_unique<queueing::QueueNode*[]>(kTakenOrderSize) : nullptr),
      label(name) {
  queueing::installForkHandlers();
  if (dedicated) queueing::registerDedicated(*this);
}

// Only an idle queue loses its last reference (a busy one is kept alive by its token holder), so
// there are no nodes left to free.
SerialQueue::State::~State() {
  if (dedicated) queueing::unregisterDedicated(*this);
}

queueing::QueueNode* SerialQueue::State::abandonWork() noexcept {
  queueing::QueueNode* pushed = inbox.exchange(idleMark(), std::memory_order_acquire);
  if (pushed == idleMark()) pushed = nullptr;
  queueing::QueueNode* taken = std::exchange(batch, nullptr);
  if (taken == nullptr) return pushed;
  queueing::QueueNode* last = taken;
  while (last->next != nullptr) last = last->next;
  last->next = pushed;
  return taken;
}

bool SerialQueue::State::push(queueing::QueueNode* node) noexcept {
  queueing::QueueNode* seen = inbox.load(std::memory_order_relaxed);
  do {
    node->next = seen == idleMark() ? nullptr : seen;
  } while (!inbox.compare_exchange_weak(seen, node, std::memory_order_acq_rel, std::memory_order_relaxed));
  return seen == idleMark();
}

queueing::QueueNode* SerialQueue::State::takeInbox() noexcept {
  if (inbox.load(std::memory_order_relaxed) == nullptr) return nullptr;
  return oldestFirst(inbox.exchange(nullptr, std::memory_order_acquire));
}

std::size_t SerialQueue::State::takeInboxInOrder(queueing::QueueNode*& list) noexcept {
  list = nullptr;
  if (inbox.load(std::memory_order_relaxed) == nullptr) return 0;
  queueing::QueueNode* newest = inbox.exchange(nullptr, std::memory_order_acquire);
  std::size_t count = 0;
  for (queueing::QueueNode* node = newest; node != nullptr; node = node->next) {
    if (count == kTakenOrderSize) {
      // A backlog: reversed in place, its producers long past these nodes.
      list = oldestFirst(newest);
      return 0;
    }
    takenOrder[count++] = node;
  }
  return count;
}

bool SerialQueue::State::tryGoIdle() noexcept {
  const std::thread::id runner = owner.load(std::memory_order_relaxed);
  owner.store(std::thread::id{}, std::memory_order_relaxed);
  // Moved out first: once the inbox shows idle, another thread may take the token and set it.
  std::shared_ptr<State> hold = std::move(keepAlive);
  queueing::QueueNode* expected = nullptr;
  if (inbox.compare_exchange_strong(expected, idleMark(), std::memory_order_release, std::memory_order_relaxed)) {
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

namespace {

// The nodes a turn runs, oldest first: what an earlier turn left over, then each take of the
// inbox. Only the token holder has one.
class TurnNodes {
 public:
  explicit TurnNodes(State& state) noexcept : state_(state), list_(std::exchange(state.batch, nullptr)) {}
  TurnNodes(const TurnNodes&) = delete;
  TurnNodes& operator=(const TurnNodes&) = delete;

  // The next node; nullptr once every node taken so far has been handed out.
  QueueNode* next() noexcept {
    if (list_ != nullptr) return std::exchange(list_, list_->next);
    return ordered_ != 0 ? state_.takenOrder[--ordered_] : nullptr;
  }
  bool empty() const noexcept { return list_ == nullptr && ordered_ == 0; }
  // When empty: takes what the inbox holds; false when it held nothing.
  bool take() noexcept {
    if (state_.takenOrder) {
      ordered_ = state_.takeInboxInOrder(list_);
    } else {
      list_ = state_.takeInbox();
    }
    return !empty();
  }
  // The nodes not handed out, oldest first, linked for the next holder of the token.
  QueueNode* rest() noexcept {
    if (list_ != nullptr || ordered_ == 0) return std::exchange(list_, nullptr);
    QueueNode** const order = state_.takenOrder.get();  // newest first
    for (std::size_t i = 0; i < ordered_; ++i) order[i]->next = i == 0 ? nullptr : order[i - 1];
    return order[std::exchange(ordered_, 0) - 1];
  }

 private:
  State& state_;
  QueueNode* list_;
  std::size_t ordered_ = 0;  // nodes left in state_.takenOrder, oldest last
};

}  // namespace

TurnEnd runTurn(State& state, const SyncBarrier* own, std::size_t budget, int lingerChecks, bool keepToken) noexcept {
  const PoolTurnCount counted(state);
  state.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Kept here while running so the state's cache line is left to the producers.
  TurnNodes nodes(state);
  NodeReturn spent;
  const auto settle = [hook = state.settle] {
    if (hook != nullptr) hook();
  };
  std::size_t ran = 0;
  for (;;) {
    QueueNode* node = nodes.next();
    if (node == nullptr) {
      if (nodes.take()) continue;
      settle();
      const int checks = gForkPending.load(std::memory_order_relaxed) ? 0 : lingerChecks;
      for (int check = 0; check < checks && state.inbox.load(std::memory_order_relaxed) == nullptr; ++check) {
        cpuRelax();
      }
      if (keepToken && state.inbox.load(std::memory_order_relaxed) == nullptr) {
        state.owner.store(std::thread::id{}, std::memory_order_relaxed);
        return TurnEnd::Drained;
      }
      if (state.inbox.load(std::memory_order_relaxed) == nullptr && state.tryGoIdle()) return TurnEnd::Idle;
      continue;
    }
    if (node->kind == NodeKind::kCarried) {
      auto* carried = static_cast<CarriedNode*>(node);
      carried->run(carried);
    } else if (node->kind == NodeKind::kBarrier) {
      settle();
      auto* barrier = static_cast<SyncBarrier*>(node);
      state.batch = nodes.rest();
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
    if (++ran >= budget && (!nodes.empty() || state.inbox.load(std::memory_order_relaxed) != nullptr)) {
      settle();
      state.batch = nodes.rest();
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
  if (state.batch == nullptr && state.tryGoIdle()) return;
  state.owner.store(std::thread::id{}, std::memory_order_relaxed);
  const std::shared_ptr<State> hold = state.keepAlive;
  scheduleTurn(state);
}

namespace {

void enqueue(const std::shared_ptr<State>& state, QueueNode* node) noexcept {
  if (state->push(node)) {
    state->keepAlive = state;
    scheduleTurn(*state);
  }
}

}  // namespace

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

void submitCarried(const std::shared_ptr<State>& state, CarriedNode* node) noexcept { enqueue(state, node); }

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
