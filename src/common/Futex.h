// Sleeping and waking on a 32-bit atomic word: the blocking primitive under the serial queues.
// Every sleep is a hint: callers re-check their condition on the word (or on state published
// before the word changed) after waking, so spurious wake-ups are harmless.
#ifndef TAMSEL_COMMON_FUTEX_H
#define TAMSEL_COMMON_FUTEX_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <sched.h>

namespace tamsel::queueing {

// Sleeps while `word` still holds `expected`; returns at once when it does not. Any thread.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected) noexcept;
// futexWait for at most `timeout`; async-signal-safe (a bare system call).
void futexWaitFor(std::atomic<uint32_t>& word, uint32_t expected, std::chrono::nanoseconds timeout) noexcept;
// Wakes up to `count` threads sleeping on `word`. Costs a system call; callers only make it when
// they know someone may sleep there. Async-signal-safe.
void futexWake(std::atomic<uint32_t>& word, int count) noexcept;

// One iteration of a busy wait: tells the processor we are spinning.
inline void cpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// One iteration of an idle thread's spin. Every few rounds it yields the processor: the thread it
// waits for may have been put on this same processor, and would otherwise wait out the spin.
inline void idleSpin(unsigned round) noexcept {
  if (round % 16 == 15) {
    sched_yield();
  } else {
    cpuRelax();
  }
}

}  // namespace tamsel::queueing

#endif
