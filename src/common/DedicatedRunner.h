// The thread of a queue made with createDedicated: started when the queue first has work, ended
// once the queue's handle is gone and its work is done (and started again should a delayed
// closure arrive later).
#ifndef TAMSEL_COMMON_DEDICATEDRUNNER_H
#define TAMSEL_COMMON_DEDICATEDRUNNER_H

#include "common/QueueState.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tamsel::queueing {

class DedicatedRunner {
 public:
  // Token holder, with the owner mark cleared: passes the token to the queue's thread, starting
  // one when none runs. The caller keeps the state alive for the call. Costs a system call only
  // when the thread sleeps (it has been idle for about 20 ms) or must be started. (A thread that
  // naps holds the token itself: submissions then do not come here.) When no thread can be started the
  // queue's closures run here, on the calling thread, before it returns (reported once on
  // standard error).
  void schedule(State& state) noexcept;

  // The queue's handle is being destroyed (any thread, the queue's own included): the thread ends
  // once the queue is idle.
  void release() noexcept;

  // A sync call waits for the queue: a napping thread is woken rather than left to its nap.
  void hurry() noexcept;

  // Whether a thread serves the queue now; async-signal-safe.
  bool isRunning() const noexcept { return (signal_.load(std::memory_order_acquire) & kRunning) != 0; }

  // Child of a fork, the queue's work dropped: the parent's thread is not here; the next
  // submission starts one.
  void afterForkInChild() noexcept { signal_.store(signal_.load(std::memory_order_relaxed) & kReleased); }

 private:
  static void threadMain(std::shared_ptr<State> state) noexcept;
  // The queue's thread: true once the token is handed over, false when the thread must end.
  bool awaitTurn() noexcept;
  // The queue's thread, holding the token of its emptied queue: naps until work arrives (true),
  // or for about 20 ms, or until the handle is gone (false).
  bool napUntilWork(const State& state) noexcept;

  static constexpr uint32_t kScheduled = 1;  // the token waits for the thread
  static constexpr uint32_t kSleeping = 2;   // the thread sleeps on `signal_`
  static constexpr uint32_t kReleased = 4;   // the handle is gone
  static constexpr uint32_t kRunning = 8;    // a thread exists for the queue
  static constexpr uint32_t kNapping = 16;   // the thread naps in a timed wait on `signal_`

  std::atomic<uint32_t> signal_{0};
};

}  // namespace tamsel::queueing

#endif
