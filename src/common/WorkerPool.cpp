#include "common/WorkerPool.h"

#include "common/ForkHandling.h"
#include "common/Futex.h"
#include "common/SerialQueueTesting.h"
#include "common/ThreadStart.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tamsel::queueing {
namespace {

// Closures a worker runs from one queue before it lets other waiting queues go first.
constexpr std::size_t kTurnBudget = 256;
// How long an idle worker looks for work before it sleeps; a submission that finds a spinning
// worker needs no wake-up system call (which costs microseconds).
constexpr auto kSpinTime = std::chrono::microseconds(50);
// Spins a worker watches an emptied queue for more closures before it lets the queue go idle.
constexpr int kLingerChecks = 256;
// Idle workers that spin at once; the others sleep straight away.
constexpr uint32_t kMaxSpinning = 2;

// The processors this process may run on (its affinity mask, which containers and taskset narrow).
unsigned usableProcessors() noexcept {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

WorkerPool& WorkerPool::instance() noexcept {
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

WorkerPool::WorkerPool() noexcept : limit_(usableProcessors()) {}

void WorkerPool::schedule(State& state) noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    state.readyNext = nullptr;
    state.readyPrev = tail_;
    (tail_ != nullptr ? tail_->readyNext : head_) = &state;
    tail_ = &state;
    state.inReadyList = true;
    ready_.fetch_add(1, std::memory_order_seq_cst);
    // Under the lock: a waiter that registers later takes the lock in tryClaim and finds it here.
    if ((state.syncWord.load(std::memory_order_acquire) & kSyncWaiterMask) != 0) wakeSyncWaiters(state);
  }
  wakeIdleWorker();
  // Not a single worker could be started: the submitting thread runs the waiting queues itself.
  if (workers_.load(std::memory_order_relaxed) == 0) {
    while (State* ready = takeReady()) runTurn(*ready, nullptr, kUnlimited);
  }
}

bool WorkerPool::tryClaim(State& state) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!state.inReadyList) return false;
  unlink(state);
  return true;
}

void WorkerPool::unlink(State& state) noexcept {
  (state.readyPrev != nullptr ? state.readyPrev->readyNext : head_) = state.readyNext;
  (state.readyNext != nullptr ? state.readyNext->readyPrev : tail_) = state.readyPrev;
  state.readyPrev = state.readyNext = nullptr;
  state.inReadyList = false;
  ready_.fetch_sub(1, std::memory_order_seq_cst);
}

State* WorkerPool::takeReady() noexcept {
  if (ready_.load(std::memory_order_seq_cst) == 0) return nullptr;
  State* state = nullptr;
  bool more = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    state = head_;
    if (state == nullptr) return nullptr;
    unlink(*state);
    more = head_ != nullptr;
  }
  // More queues wait: make sure another worker comes for them.
  if (more) wakeIdleWorker();
  return state;
}

void WorkerPool::wakeIdleWorker() noexcept {
  if (spinning_.load(std::memory_order_seq_cst) != 0) return;
  if (sleeping_.load(std::memory_order_seq_cst) != 0) {
    wakeEpoch_.fetch_add(1, std::memory_order_seq_cst);
    futexWake(wakeEpoch_, 1);
    return;
  }
  startWorker();
}

void WorkerPool::startWorker() noexcept {
  uint32_t count = workers_.load(std::memory_order_relaxed);
  do {
    if (count >= limit_) return;  // every worker is busy; the first to finish takes the queue
  } while (!workers_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
  if (!startThread("tamsel-worker", [this]() noexcept { workerMain(); })) {
    workers_.fetch_sub(1, std::memory_order_relaxed);
    // Without a single worker the submitting threads run the queues (see schedule).
    static std::atomic<bool> reported{false};
    if (count == 0) reportQueueProblemOnce(reported, "worker pool", "cannot start a worker thread, queues run on the submitting threads");
  }
}

void WorkerPool::workerMain() noexcept {
  for (;;) {
    State* state = takeReady();
    if (state == nullptr) state = awaitReady();
    runQueue(*state);
  }
}

void WorkerPool::runQueue(State& state) noexcept {
  for (;;) {
    // Lingers on an emptied queue only while no other queue waits for a worker.
    const int linger = ready_.load(std::memory_order_relaxed) == 0 ? kLingerChecks : 0;
    if (runTurn(state, nullptr, kTurnBudget, linger) != TurnEnd::BudgetSpent) return;
    if (ready_.load(std::memory_order_relaxed) == 0) continue;  // nobody else waits: carry on
    state.owner.store(std::thread::id{}, std::memory_order_relaxed);
    const std::shared_ptr<State> hold = state.keepAlive;
    schedule(state);
    return;
  }
}

State* WorkerPool::awaitReady() noexcept {
  if (spinning_.fetch_add(1, std::memory_order_seq_cst) < kMaxSpinning) {
    const auto until = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned round = 0;; ++round) {
      if (ready_.load(std::memory_order_relaxed) != 0) {
        // No longer spinning once it has work, so that further queues wake someone else.
        spinning_.fetch_sub(1, std::memory_order_seq_cst);
        if (State* state = takeReady()) return state;
        spinning_.fetch_add(1, std::memory_order_seq_cst);
      }
      idleSpin(round);
      if (round % 64 == 63 && std::chrono::steady_clock::now() >= until) break;
    }
  }
  spinning_.fetch_sub(1, std::memory_order_seq_cst);
  for (;;) {
    sleeping_.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t epoch = wakeEpoch_.load(std::memory_order_seq_cst);
    if (ready_.load(std::memory_order_seq_cst) == 0) futexWait(wakeEpoch_, epoch);
    sleeping_.fetch_sub(1, std::memory_order_seq_cst);
    if (State* state = takeReady()) return state;
  }
}

void WorkerPool::afterForkInChild() noexcept {
  while (head_ != nullptr) {
    State& state = *head_;
    unlink(state);
    dropInheritedWork(state);
  }
  workers_.store(0, std::memory_order_relaxed);
  spinning_.store(0, std::memory_order_relaxed);
  sleeping_.store(0, std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace tamsel::queueing

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

unsigned serialQueueWorkerLimit() noexcept { return queueing::WorkerPool::instance().workerLimit(); }

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
