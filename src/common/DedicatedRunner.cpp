#include "common/DedicatedRunner.h"

#include "common/Futex.h"
#include "common/ThreadStart.h"

#include <chrono>
#include <thread>
#include <utility>

namespace tamsel::queueing {
namespace {

// How often the idle thread looks for work before it naps: long enough to catch the next record
// of a burst without a wake-up system call, short enough not to matter when idle.
constexpr int kSpinChecks = 2000;
// After the spin, the thread naps in short timed waits for a while, looking for work after each:
// a submission meanwhile needs no wake-up system call (it waits at most one nap), and a quiet
// queue's thread then sleeps until woken, costing nothing.
constexpr auto kNap = std::chrono::microseconds(500);
constexpr int kNapsBeforeSleep = 40;  // 20 ms
// Spins the thread watches its emptied queue before it lets the queue go idle.
constexpr int kLingerChecks = 256;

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
  while (runner.awaitTurn()) runTurn(*state, nullptr, kUnlimited, kLingerChecks);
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
