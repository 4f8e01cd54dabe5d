// Exit: the trace queue is drained and the stream written out before the C library writes out and
// closes its streams; after that no stream operation of the library starts, so the C library's
// own last flush is the only writer. A sink that stalls cannot hold the exit longer than the
// deadline.
//
// Fork: the queue is drained and the stream written out, and the queue kept out of the stream
// until the fork is done, so the child inherits an empty buffer; the child's queues start afresh
// (ForkHandling.h).
//
// Failure signals: the handler hands the queue a closure made in advance, waits for it within the
// deadline, then restores the previous handlers and raises the signal again.
#include "trace/Lifecycle.h"

#include "common/Futex.h"
#include "common/SignalSubmission.h"
#include "trace/LogFile.h"
#include "trace/QueueBudget.h"
#include "trace/RecordBlocks.h"
#include "trace/StreamOutput.h"
#include "trace/TraceState.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

namespace tamsel::trace {
namespace {

using Clock = std::chrono::steady_clock;

// How long exit, fork and a failure signal wait for the trace queue.
constexpr std::chrono::seconds kDrainDeadline{2};
// How long exit waits on for a stream operation in progress once the deadline has passed.
constexpr std::chrono::milliseconds kEndGrace{50};

// Drains are numbered; the queue runs them in order, so the last number done tells every waiter
// whether its own is. The closure holds nothing to free: a fork must not meet the trace queue's
// thread inside the allocator.
std::atomic<uint32_t> gDrainsAsked{0};
std::atomic<uint32_t> gDrainsDone{0};

// Writes out the stream on the trace queue after everything queued before, and waits for it
// until the deadline; false when the deadline came first.
bool drainTraceQueue(SerialQueue& queue, Deadline deadline) {
  const uint32_t number = gDrainsAsked.fetch_add(1, std::memory_order_relaxed) + 1;
  queue.async([number] {
    flushCurrentStream();
    gDrainsDone.store(number, std::memory_order_release);
    queueing::futexWake(gDrainsDone, 0);
  });
  for (;;) {
    const uint32_t done = gDrainsDone.load(std::memory_order_acquire);
    if (static_cast<int32_t>(done - number) >= 0) return true;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    queueing::futexWaitFor(gDrainsDone, done, left);
  }
}

// The stream operation that outlived the deadline is stuck in a write: the library's own file's
// descriptor is pointed at /dev/null, so the C library's last flush of that file neither blocks
// nor writes the stuck bytes a second time.
void setAsideLibraryFile() noexcept {
  FILE* file = libraryFileForFork();
  if (file == nullptr) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, fileno(file));
  close(null);
}

void writeOutAtExit() noexcept {
  SerialQueue* queue = dispatchQueue();
  if (queue == nullptr) return;
  const Deadline deadline = Clock::now() + kDrainDeadline;
  if (queue->isCurrent()) {
    flushCurrentStream();  // exit from one of the queue's own closures
  } else {
    drainTraceQueue(*queue, deadline);
  }
  if (!endStreamOutput(std::max(deadline, Clock::now() + kEndGrace))) setAsideLibraryFile();
}

struct ForkState {
  bool holding = false;  // the stream was held across the fork
};
ForkState gFork;

void prepareFork() noexcept {
  gFork = {};
  SerialQueue* queue = dispatchQueue();
  if (queue != nullptr && !queue->isCurrent()) {
    const Deadline deadline = Clock::now() + kDrainDeadline;
    drainTraceQueue(*queue, deadline);
    gFork.holding = true;
    // A stream operation may outlive the deadline: the child's purge below covers it.
    holdStream(deadline);
  }
  lockLogFileForFork();
}

void afterForkInParent() noexcept {
  unlockLogFileAfterFork();
  if (gFork.holding) releaseStream();
}

void afterForkInChild() noexcept {
  unlockLogFileAfterFork();
  resetStreamGateInChild();
  resetQueueBudgetInChild();
  resetRecordBlocksInChild();
  // Whatever the parent's buffer held is the parent's to write: records written after the drain
  // and before the hold, or by an operation that outlived the deadline.
  if (FILE* file = libraryFileForFork()) __fpurge(file);
}

// ---- Failure signals ----

constexpr int kFailureSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kFailureSignalCount = sizeof kFailureSignals / sizeof kFailureSignals[0];

struct FailureHandling {
  struct sigaction previous[kFailureSignalCount];
  queueing::SignalSubmission* submission = nullptr;
  std::atomic<uint32_t> written{0};
  std::atomic<uint32_t> entered{0};
};
FailureHandling gFailure;

void markFailureWritten() noexcept {
  flushCurrentStream();
  gFailure.written.store(1, std::memory_order_release);
  queueing::futexWake(gFailure.written, 0);
}

int64_t monotonicNanoseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Async-signal-safe throughout: atomics, the prepared submission, futex calls, clock_gettime,
// sigaction and raise.
void onFailureSignal(int signal, siginfo_t*, void*) {
  const bool first = gFailure.entered.fetch_add(1, std::memory_order_acq_rel) == 0;
  SerialQueue* queue = dispatchQueue();
  // The trace queue's own thread cannot wait for itself.
  const bool canWait = queue != nullptr && !queue->isCurrent();
  if (canWait && (!first || gFailure.submission->submit())) {
    const int64_t deadline = monotonicNanoseconds() + std::chrono::nanoseconds(kDrainDeadline).count();
    while (gFailure.written.load(std::memory_order_acquire) == 0) {
      const int64_t left = deadline - monotonicNanoseconds();
      if (left <= 0) break;
      queueing::futexWaitFor(gFailure.written, 0, std::chrono::nanoseconds(left));
    }
  }
  for (std::size_t i = 0; i < kFailureSignalCount; ++i) sigaction(kFailureSignals[i], &gFailure.previous[i], nullptr);
  // Blocked while this handler runs: delivered with the previous handling once it returns.
  raise(signal);
}

bool installFailureHandler() noexcept {
  SerialQueue* queue = dispatchQueue();
  if (queue == nullptr) return false;
  auto* submission = new (std::nothrow) queueing::SignalSubmission(*queue, markFailureWritten);
  if (submission == nullptr) return false;
  gFailure.submission = submission;
  struct sigaction action {};
  action.sa_sigaction = onFailureSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFailureSignalCount; ++i) {
    if (sigaction(kFailureSignals[i], &action, &gFailure.previous[i]) != 0) return false;
  }
  return true;
}

}  // namespace

void installLifecycleHandlers() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(writeOutAtExit);
    pthread_atfork(prepareFork, afterForkInParent, afterForkInChild);
  });
}

}  // namespace tamsel::trace

extern "C" bool QzTraceInstallFailureSignalHandler(void) {
  tamsel::trace::ensureStarted();
  static const bool installed = tamsel::trace::installFailureHandler();
  return installed;
}
