// Starting the detached, named threads behind the serial queues. They are never joined: the
// process-wide ones live until the process ends, a dedicated queue's thread ends on its own.
#ifndef TAMSEL_COMMON_THREADSTART_H
#define TAMSEL_COMMON_THREADSTART_H

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tamsel::queueing {

// Blocks SIGPIPE on the calling thread for its lifetime, so that threads started meanwhile inherit
// the blocked signal: a write to a pipe whose reader left gives EPIPE there, never the end of the
// process. A SIGPIPE raised on the calling thread while blocked is taken back before the previous
// mask returns.
class SigpipeBlock {
 public:
  SigpipeBlock() noexcept;
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t previous_;
  bool wasPending_ = false;
};

// The new thread's first step: it runs on the processors the process may use (the set it had when
// the library was loaded), not on the pinning of whichever client thread started it.
void adoptProcessCpuSet() noexcept;
// The test seam of SerialQueueTesting.h: true while every thread start is to fail.
bool threadStartRefused() noexcept;

// Writes the problem to standard error the first time `reported` is found false.
void reportQueueProblemOnce(std::atomic<bool>& reported, std::string_view label, const char* problem) noexcept;

// Any thread. Runs `body` on a new detached thread named after `name` (cut to the 15 bytes the
// kernel keeps), with SIGPIPE blocked and the process's processor set. False, with `body` not run,
// when no thread can be started.
template <class Body>
bool startThread(std::string_view name, Body&& body) noexcept {
  if (threadStartRefused()) return false;
  try {
    const std::string shortName(name.substr(0, 15));
    const SigpipeBlock inherited;
    std::thread thread([body = std::forward<Body>(body)]() mutable noexcept {
      adoptProcessCpuSet();
      body();
    });
    pthread_setname_np(thread.native_handle(), shortName.c_str());
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tamsel::queueing

#endif
