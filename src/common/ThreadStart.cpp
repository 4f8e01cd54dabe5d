#include "common/ThreadStart.h"

#include "common/QueueState.h"
#include "common/SerialQueueTesting.h"
#include "common/TestSeam.h"

#include <sched.h>
#include <signal.h>
#include <time.h>

namespace tamsel::queueing {
namespace {

TestSeam<bool, false> gThreadStartRefused;

sigset_t sigpipeOnly() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipePending() noexcept {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Read while the library is loaded, on the loading thread, before a client pins its threads.
struct ProcessCpuSet {
  cpu_set_t set;
  bool known;
  ProcessCpuSet() noexcept { known = sched_getaffinity(0, sizeof set, &set) == 0; }
};
const ProcessCpuSet gProcessCpuSet;

}  // namespace

SigpipeBlock::SigpipeBlock() noexcept {
  const sigset_t blocked = sigpipeOnly();
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  wasPending_ = sigpipePending();
}

SigpipeBlock::~SigpipeBlock() {
  if (sigismember(&previous_, SIGPIPE) == 0 && !wasPending_ && sigpipePending()) {
    const sigset_t blocked = sigpipeOnly();
    const timespec now{0, 0};
    sigtimedwait(&blocked, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void adoptProcessCpuSet() noexcept {
  // A processor taken away since then makes the call fail; the inherited set stays.
  if (gProcessCpuSet.known) sched_setaffinity(0, sizeof gProcessCpuSet.set, &gProcessCpuSet.set);
}

bool threadStartRefused() noexcept { return gThreadStartRefused.load(); }

void reportQueueProblemOnce(std::atomic<bool>& reported, std::string_view label, const char* problem) noexcept {
  if (!reported.exchange(true, std::memory_order_relaxed)) reportQueueProblem(label, problem);
}

}  // namespace tamsel::queueing

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setThreadStartFails(bool fails) noexcept {
  queueing::gThreadStartRefused.store(fails);
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
