// A closure made ready in advance for one submission from a signal handler: a failure-signal
// handler cannot allocate, take a lock or start a thread, so its node exists before the signal.
#ifndef TAMSEL_COMMON_SIGNALSUBMISSION_H
#define TAMSEL_COMMON_SIGNALSUBMISSION_H

#include "common/QueueState.h"

#include <atomic>
#include <memory>

namespace tamsel::queueing {

class SignalSubmission {
 public:
  // Outside signal handlers (allocates). Only a dedicated queue can take the submission.
  SignalSubmission(SerialQueue& queue, SerialQueue::Closure closure) noexcept;
  ~SignalSubmission();
  SignalSubmission(const SignalSubmission&) = delete;
  SignalSubmission& operator=(const SignalSubmission&) = delete;

  // Async-signal-safe: a few atomic operations and at most one futex wake. The closure runs on
  // the queue's thread after everything submitted before. Works once; false when used before,
  // for a strand, or when the queue has no running thread (starting one is not signal-safe).
  bool submit() noexcept;

 private:
  std::shared_ptr<State> state_;
  std::atomic<ClosureNode*> node_{nullptr};
};

}  // namespace tamsel::queueing

#endif
