#include "common/Futex.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tamsel::queueing {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel sees the atomic word as a plain 32-bit integer");

uint32_t* addressOf(std::atomic<uint32_t>& word) noexcept { return reinterpret_cast<uint32_t*>(&word); }

}  // namespace

void futexWait(std::atomic<uint32_t>& word, uint32_t expected) noexcept {
  // EAGAIN (the word changed) and EINTR both simply return: the caller re-checks.
  syscall(SYS_futex, addressOf(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWaitFor(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds timeout) noexcept {
  if (timeout <= std::chrono::nanoseconds::zero()) return;
  const timespec relative{static_cast<time_t>(timeout.count() / 1000000000),
                          static_cast<long>(timeout.count() % 1000000000)};
  syscall(SYS_futex, addressOf(word), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, int count) noexcept {
  syscall(SYS_futex, addressOf(word), FUTEX_WAKE_PRIVATE, count > 0 ? count : INT_MAX, nullptr, nullptr, 0);
}

}  // namespace tamsel::queueing
