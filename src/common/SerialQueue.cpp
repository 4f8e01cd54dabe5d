#include <tamsel/common/SerialQueue.h>

#include "common/DedicatedRunner.h"
#include "common/Futex.h"
#include "common/QueueState.h"
#include "common/TimerThread.h"
#include "common/WorkerPool.h"

#include <new>
#include <thread>
#include <utility>

namespace tamsel {
namespace {

using queueing::State;
using queueing::SyncBarrier;
using queueing::TurnEnd;

// How long a sync call spins for its turn before it sleeps: a hand-over from a busy queue is
// usually a few closures away.
constexpr int kSyncSpinChecks = 4000;

void invokeSyncClosure(const SerialQueue::Closure& closure) noexcept { closure(); }

// Waits for the barrier's turn and returns holding the run token with the owner mark set.
//
// The wait needs no worker, so a closure that syncs on another queue cannot starve the pool even
// when every worker is inside such a closure: the queue's earlier closures are run either by the
// token's current holder, which is running and passes the token on at the barrier, or, when the
// queue sits unclaimed in the pool's ready list, by this very thread, which takes the queue from
// the list and runs them itself. Parking a queue in the list wakes its waiters, so none sleeps
// through that moment. Only a cycle of sync calls can still wait forever.
void awaitTurn(State& state, SyncBarrier& barrier) noexcept {
  state.syncWord.fetch_add(1, std::memory_order_acq_rel);
  if (state.dedicated) state.dedicated->hurry();
  int spins = 0;
  for (;;) {
    const uint32_t seen = state.syncWord.load(std::memory_order_acquire);
    if (barrier.handedOver.load(std::memory_order_acquire) != 0) {
      state.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
      break;
    }
    if (!state.dedicated && queueing::WorkerPool::instance().tryClaim(state)) {
      if (queueing::runTurn(state, &barrier, queueing::kUnlimited) == TurnEnd::ReachedOwnBarrier) break;
      continue;  // the token went to an earlier sync call on the way
    }
    while (spins < kSyncSpinChecks && state.syncWord.load(std::memory_order_relaxed) == seen) {
      queueing::cpuRelax();
      ++spins;
    }
    queueing::futexWait(state.syncWord, seen);
  }
  state.syncWord.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

SerialQueue::SerialQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

SerialQueue::~SerialQueue() {
  if (state_->dedicated) state_->dedicated->release();
}

std::shared_ptr<SerialQueue> SerialQueue::make(std::string_view label, bool dedicated) noexcept {
  try {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::make_shared<State>(label, dedicated)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::shared_ptr<SerialQueue> SerialQueue::create(std::string_view label) { return make(label, false); }

std::shared_ptr<SerialQueue> SerialQueue::createDedicated(std::string_view label) { return make(label, true); }

const std::shared_ptr<SerialQueue>& SerialQueue::main() {
  // Never destroyed: closures may still be submitted while other statics are torn down.
  static const auto* queue = new std::shared_ptr<SerialQueue>(create("main"));
  return *queue;
}

void SerialQueue::async(Closure closure) { tryAsync(std::move(closure)); }

bool SerialQueue::tryAsync(Closure closure) {
  if (!closure) return false;
  return queueing::submit(state_, std::move(closure));
}

void SerialQueue::sync(const Closure& closure) {
  State& state = *state_;
  if (state.owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    queueing::abortQueue(state.label, "sync from a closure running on the same queue would wait forever");
  }
  SyncBarrier barrier;
  if (state.push(&barrier)) {
    state.keepAlive = state_;
    queueing::runTurn(state, &barrier, queueing::kUnlimited);  // the barrier is the oldest node
  } else {
    awaitTurn(state, barrier);
  }
  if (closure) invokeSyncClosure(closure);
  // The closure may have released this handle; only the state, kept alive by the token, is used.
  queueing::finishTurn(state);
}

void SerialQueue::after(std::chrono::nanoseconds delay, Closure closure) { tryAfter(delay, std::move(closure)); }

bool SerialQueue::tryAfter(std::chrono::nanoseconds delay, Closure closure) {
  if (!closure) return false;
  auto& timer = queueing::TimerThread::instance();
  return timer.add(queueing::TimerThread::deadlineAfter(delay), state_, std::move(closure));
}

const std::string& SerialQueue::label() const noexcept { return state_->label; }

bool SerialQueue::isCurrent() const noexcept {
  return state_->owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

}  // namespace tamsel
