// The process-wide timer thread that releases delayed closures (SerialQueue::after) to their
// queues, in deadline order and, for equal deadlines, in the order they were added.
#ifndef TAMSEL_COMMON_TIMERTHREAD_H
#define TAMSEL_COMMON_TIMERTHREAD_H

#include "common/QueueState.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tamsel::queueing {

class TimerThread {
 public:
  using Clock = std::chrono::steady_clock;

  // The timer; made on first use and never destroyed. Its thread starts with the first closure.
  static TimerThread& instance() noexcept;

  // The deadline `delay` from now; a negative delay counts as zero, one beyond the clock's range
  // is never reached.
  static Clock::time_point deadlineAfter(std::chrono::nanoseconds delay) noexcept;

  // Any thread. Submits the (non-empty) closure to the queue once `deadline` has passed, never
  // earlier; the entry keeps the queue's state alive until then. `state` stays alive for the call.
  // Takes the timer's lock; allocation failure drops the closure with a message on standard error
  // and gives false.
  bool add(Clock::time_point deadline, const std::shared_ptr<State>& state, SerialQueue::Closure&& closure) noexcept;

  // Fork handlers (ForkHandling.h): the lock is held across the fork; the child keeps the pending
  // closures and starts a thread of its own for them.
  void prepareFork() noexcept { mutex_.lock(); }
  void afterForkInParent() noexcept { mutex_.unlock(); }
  void afterForkInChild() noexcept;

 private:
  struct Entry {
    Clock::time_point deadline;
    uint64_t order;
    std::shared_ptr<State> state;
    SerialQueue::Closure closure;
  };
  // Heap order: the entry that falls due first on top.
  static bool later(const Entry& a, const Entry& b) noexcept;

  TimerThread() = default;
  void threadMain() noexcept;
  // With the lock held: starts the thread unless it runs; false when it cannot be started.
  bool ensureThread() noexcept;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> heap_;  // guarded by mutex_
  uint64_t nextOrder_ = 0;   // guarded by mutex_
  bool started_ = false;     // guarded by mutex_
};

}  // namespace tamsel::queueing

#endif
