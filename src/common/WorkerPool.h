// The process-wide worker pool that runs the strands: a ready list of queues waiting for a worker
// and up to workerLimit() threads, started as work needs them. Idle workers spin briefly before
// they sleep, and a submitter makes a wake-up system call only when no worker spins.
#ifndef TAMSEL_COMMON_WORKERPOOL_H
#define TAMSEL_COMMON_WORKERPOOL_H

#include "common/QueueState.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tamsel::queueing {

class WorkerPool {
 public:
  // The pool; made on first use and never destroyed, so workers never meet a destroyed pool.
  static WorkerPool& instance() noexcept;

  // Token holder, with the owner mark cleared: parks the queue at the end of the ready list for a
  // worker and wakes the sync calls waiting on it. Any thread; the caller keeps the state alive.
  // Touches the state only under the pool's lock.
  // When not a single worker can be started, runs the waiting queues on the calling thread.
  void schedule(State& state) noexcept;

  // A sync call waiting on the queue takes its token when the queue is parked in the ready list
  // (and is no longer there). False when it is not parked. Any thread; takes the pool's lock.
  bool tryClaim(State& state) noexcept;

  // Fork handlers (ForkHandling.h): the lock is held across the fork; the child forgets the
  // queues waiting for a worker (their closures are the parent's) and the workers it does not have.
  void prepareFork() noexcept { mutex_.lock(); }
  void afterForkInParent() noexcept { mutex_.unlock(); }
  void afterForkInChild() noexcept;

  // The most workers the pool starts: one per processor the process may run on.
  unsigned workerLimit() const noexcept { return limit_; }

 private:
  WorkerPool() noexcept;

  void workerMain() noexcept;
  void runQueue(State& state) noexcept;
  State* takeReady() noexcept;
  State* awaitReady() noexcept;
  void wakeIdleWorker() noexcept;
  void startWorker() noexcept;
  void unlink(State& state) noexcept;

  std::mutex mutex_;
  State* head_ = nullptr;  // guarded by mutex_
  State* tail_ = nullptr;  // guarded by mutex_
  std::atomic<uint32_t> ready_{0};     // queues in the list; read without the lock as a hint
  std::atomic<uint32_t> spinning_{0};  // idle workers looking for work without sleeping
  std::atomic<uint32_t> sleeping_{0};  // idle workers asleep on wakeEpoch_
  std::atomic<uint32_t> wakeEpoch_{0};
  std::atomic<uint32_t> workers_{0};
  const unsigned limit_;
};

}  // namespace tamsel::queueing

#endif
