#include "trace/RecordTime.h"

#include "common/DigitPairs.h"

#include <cstring>

namespace tamsel::trace {
namespace {

// "hh:mm:ss." of a second in local time; "00:00:00." when it cannot be broken down.
void secondText(int64_t seconds, char* out) noexcept {
  const auto time = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&time, &local) == nullptr) local = tm{};
  twoDigits(out, local.tm_hour);
  out[2] = ':';
  twoDigits(out + 3, local.tm_min);
  out[5] = ':';
  twoDigits(out + 6, local.tm_sec);
  out[8] = '.';
}

}  // namespace

ClockText ClockCache::text(const RecordTime& time) noexcept {
  // localtime_r takes a process-wide lock: once a second.
  if (!built_ || time.seconds != seconds_) {
    secondText(time.seconds, second_);
    seconds_ = time.seconds;
    built_ = true;
  }
  ClockText clock;
  std::memcpy(clock.bytes_, second_, kSecondLength);
  // Two digits at a time, each pair from the table.
  const auto micro = static_cast<uint32_t>(time.microseconds);
  char* digits = clock.bytes_ + kSecondLength;
  twoDigits(digits, micro / 10000);
  twoDigits(digits + 2, micro / 100 % 100);
  twoDigits(digits + 4, micro % 100);
  return clock;
}

ClockText clockText(const RecordTime& time) noexcept {
  thread_local ClockCache cache;
  return cache.text(time);
}

}  // namespace tamsel::trace
