#include "common/DedicatedRunner.h"

#include "common/Futex.h"
#include "common/ThreadStart.h"

#include <chrono>
#include <thread>
#include <utility>

namespace tamsel::queueing {
namespace {

// How often a thread woken from its sleep looks for the token before it naps again.
constexpr int kSpinChecks = 2000;
// A thread whose queue is empty keeps the run token and naps in short timed waits for a while,
// looking at the queue after each. Submissions meanwhile only add to the queue: no schedule, no
// wake-up system call, and no cache line shared with the thread while it naps, so a burst of
// submissions costs its producer no transfers between cores. Each waits at most one nap. A sync
// call wakes the thread at once. After that while the thread gives the token up and sleeps until
// the next submission wakes it, costing nothing.
constexpr auto kNap = std::chrono::microseconds(500);
constexpr int kNapsBeforeSleep = 40;  // 20 ms

}  // namespace

void DedicatedRunner::schedule(State& state) noexcept {
  uint32_t seen = signal_.load(std::memory_order_relaxed);
  while (!signal_.compare_exchange_weak(seen, seen | kScheduled | kRunning, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
  }
  if ((seen & kRunning) == 0) {
    // No thread can take the token before this one starts, so the state is ours to read.
    if (!startThread(state.label, [held = state.keepAlive]() mutable noexcept { threadMain(std::move(held)); })) {
      // Degraded rather than ending the host: the token is ours, so the queue runs here, on the
      // submitting thread, and the next submission to an idle queue tries a thread again.
      signal_.fetch_and(~(kScheduled | kRunning), std::memory_order_acq_rel);
      static std::atomic<bool> reported{false};
      reportQueueProblemOnce(reported, state.label, "cannot start the queue's thread, closures run on the submitting thread");
      runTurn(state, nullptr, kUnlimited);
    }
  } else if ((seen & kSleeping) != 0) {
    futexWake(signal_, 1);
  }
}

void DedicatedRunner::release() noexcept {
  if ((signal_.fetch_or(kReleased, std::memory_order_acq_rel) & kSleeping) != 0) futexWake(signal_, 1);
}

void DedicatedRunner::threadMain(std::shared_ptr<State> state) noexcept {
  DedicatedRunner& runner = *state->dedicated;
  while (runner.awaitTurn()) {
    while (runTurn(*state, nullptr, kUnlimited, 0, /*keepToken=*/true) == TurnEnd::Drained) {
      if (runner.napUntilWork(*state)) continue;
      if (state->tryGoIdle()) break;  // `state` holds the state alive still
    }
  }
}

bool DedicatedRunner::napUntilWork(const State& state) noexcept {
  for (int naps = 0; naps < kNapsBeforeSleep;) {
    if (state.hasWork()) return true;
    uint32_t seen = signal_.load(std::memory_order_acquire);
    if ((seen & kReleased) != 0) return false;
    if (!signal_.compare_exchange_weak(seen, seen | kNapping, std::memory_order_acq_rel)) continue;
    // Looked at again with the mark set: a sync call that came before it found no mark to wake.
    if (!state.hasWork()) futexWaitFor(signal_, seen | kNapping, kNap);
    signal_.fetch_and(~kNapping, std::memory_order_acq_rel);
    ++naps;
  }
  return state.hasWork();
}

bool DedicatedRunner::awaitTurn() noexcept {
  int checks = 0;
  int naps = 0;
  for (;;) {
    uint32_t seen = signal_.load(std::memory_order_acquire);
    if ((seen & kScheduled) != 0) {
      signal_.fetch_and(~kScheduled, std::memory_order_acq_rel);
      return true;
    }
    if ((seen & kReleased) != 0) {
      if (signal_.compare_exchange_weak(seen, seen & ~kRunning, std::memory_order_acq_rel)) return false;
      continue;
    }
    if (checks < kSpinChecks) {
      idleSpin(static_cast<unsigned>(checks++));
      continue;
    }
    if (naps < kNapsBeforeSleep) {
      if (!signal_.compare_exchange_weak(seen, seen | kNapping, std::memory_order_acq_rel)) continue;
      futexWaitFor(signal_, seen | kNapping, kNap);
      signal_.fetch_and(~kNapping, std::memory_order_acq_rel);
      ++naps;
      continue;
    }
    if (!signal_.compare_exchange_weak(seen, seen | kSleeping, std::memory_order_acq_rel)) continue;
    futexWait(signal_, seen | kSleeping);
    signal_.fetch_and(~kSleeping, std::memory_order_acq_rel);
    checks = 0;
    naps = 0;
  }
}

void DedicatedRunner::hurry() noexcept {
  if ((signal_.load(std::memory_order_acquire) & kNapping) != 0) futexWake(signal_, 1);
}

}  // namespace tamsel::queueing
