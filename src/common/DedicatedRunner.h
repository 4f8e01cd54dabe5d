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
  // when the thread sleeps or must be started. When no thread can be started the queue's closures
  // run here, on the calling thread, before it returns (reported once on standard error).
  void schedule(State& state) noexcept;

  // The queue's handle is being destroyed (any thread, the queue's own included): the thread ends
  // once the queue is idle.
  void release() noexcept;

 private:
  static void threadMain(std::shared_ptr<State> state) noexcept;
  // The queue's thread: true once the token is handed over, false when the thread must end.
  bool awaitTurn() noexcept;

  static constexpr uint32_t kScheduled = 1;  // the token waits for the thread
  static constexpr uint32_t kSleeping = 2;   // the thread sleeps on `signal_`
  static constexpr uint32_t kReleased = 4;   // the handle is gone
  static constexpr uint32_t kRunning = 8;    // a thread exists for the queue

  std::atomic<uint32_t> signal_{0};
};

}  // namespace tamsel::queueing

#endif
