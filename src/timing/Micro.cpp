#include "timing/Micro.h"

#include "timing/TimingTesting.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace tamsel::timing {
namespace {

// The platform's tick-to-nanosecond ratio.
struct TickRatio {
  uint32_t numerator;
  uint32_t denominator;
};

// CLOCK_MONOTONIC is read in nanoseconds, so a tick is a nanosecond.
constexpr TickRatio kMonotonicTickRatio{1, 1};

uint64_t platformTicks() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<testing::MonotonicTickReader> gTickReader{&platformTicks};

std::atomic<double> gRate{0.0};
std::atomic<bool> gRateComputed{false};

double rate() noexcept {
  if (gRateComputed.load(std::memory_order_acquire)) return gRate.load(std::memory_order_relaxed);
  // Racing first calls all compute the same value. The rate is stored before the flag and both
  // stores are sequentially consistent (a full barrier between them; ThreadSanitizer does not
  // model a stand-alone fence), so a reader that sees the flag sees the rate.
  const double computed = static_cast<double>(kMonotonicTickRatio.numerator) /
                          static_cast<double>(kMonotonicTickRatio.denominator) / 1000000000.0;
  gRate.store(computed, std::memory_order_seq_cst);
  gRateComputed.store(true, std::memory_order_seq_cst);
  return computed;
}

}  // namespace

double micro() noexcept {
  const double ticksToSeconds = rate();
  return static_cast<double>(gTickReader.load(std::memory_order_acquire)()) * ticksToSeconds;
}

}  // namespace tamsel::timing

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setMonotonicTickReader(MonotonicTickReader reader) noexcept {
  timing::gTickReader.store(reader != nullptr ? reader : &timing::platformTicks, std::memory_order_release);
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
