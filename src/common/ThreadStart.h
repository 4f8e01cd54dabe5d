// Starting the detached, named threads behind the serial queues. They are never joined: the
// process-wide ones live until the process ends, a dedicated queue's thread ends on its own.
#ifndef TAMSEL_COMMON_THREADSTART_H
#define TAMSEL_COMMON_THREADSTART_H

#include <pthread.h>

#include <atomic>

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tamsel::queueing {

// The test seam of SerialQueueTesting.h: true while every thread start is to fail.
bool threadStartRefused() noexcept;

// Writes the problem to standard error the first time `reported` is found false.
void reportQueueProblemOnce(std::atomic<bool>& reported, std::string_view label, const char* problem) noexcept;

// Any thread. Runs `body` on a new detached thread named after `name` (cut to the 15 bytes the
// kernel keeps). False, with `body` not run, when no thread can be started.
template <class Body>
bool startThread(std::string_view name, Body&& body) noexcept {
  if (threadStartRefused()) return false;
  try {
    const std::string shortName(name.substr(0, 15));
    std::thread thread(std::forward<Body>(body));
    pthread_setname_np(thread.native_handle(), shortName.c_str());
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tamsel::queueing

#endif
