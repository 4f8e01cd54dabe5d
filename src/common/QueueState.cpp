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

}  // namespace

SerialQueue::State::State(std::string_view name, bool withOwnThread)
    : inbox(idleMark()),
      dedicated(withOwnThread ? std::make_unique<queueing::DedicatedRunner>() : nullptr),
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
  queueing::QueueNode* newest = inbox.exchange(nullptr, std::memory_order_acquire);
  queueing::QueueNode* oldest = nullptr;
  while (newest != nullptr) {
    queueing::QueueNode* next = newest->next;
    newest->next = oldest;
    oldest = newest;
    newest = next;
  }
  return oldest;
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

TurnEnd runTurn(State& state, const SyncBarrier* own, std::size_t budget, int lingerChecks, bool keepToken) noexcept {
  const PoolTurnCount counted(state);
  state.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  // Kept in a local while running so the state's cache line is left to the producers.
  QueueNode* batch = state.batch;
  state.batch = nullptr;
  NodeReturn spent;
  std::size_t ran = 0;
  for (;;) {
    if (batch == nullptr) {
      batch = state.takeInbox();
      if (batch == nullptr) {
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
    }
    QueueNode* node = batch;
    batch = node->next;
    if (node->kind == NodeKind::kCarried) {
      auto* carried = static_cast<CarriedNode*>(node);
      carried->run(carried);
    } else if (node->kind == NodeKind::kBarrier) {
      auto* barrier = static_cast<SyncBarrier*>(node);
      state.batch = batch;
      if (barrier == own) return TurnEnd::ReachedOwnBarrier;
      handOver(state, *barrier);
      return TurnEnd::HandedOver;
    } else {
      auto* closure = static_cast<ClosureNode*>(node);
      runClosure(closure->closure);
      closure->closure = nullptr;  // its captures end here, on the queue
      spent.add(closure);
    }
    if (++ran >= budget && (batch != nullptr || state.inbox.load(std::memory_order_relaxed) != nullptr)) {
      state.batch = batch;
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
