// Wall-clock readings of records and their local time of day.
#ifndef TAMSEL_TRACE_RECORDTIME_H
#define TAMSEL_TRACE_RECORDTIME_H

#include <tamsel/common/Export.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace tamsel::trace {

struct RecordTime {
  int64_t seconds = 0;
  int32_t microseconds = 0;  // below one million
};

inline RecordTime readWallClock() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return RecordTime{static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec / 1000)};
}

// "%02d:%02d:%02d.%06d" of a reading: local hour, minute and second (localtime_r), microseconds.
class ClockText {
 public:
  static constexpr std::size_t kLength = 15;
  std::string_view text() const noexcept { return {bytes_, kLength}; }

 private:
  friend class ClockCache;
  char bytes_[kLength];
};

// The local time of day of readings. Records come in bursts within one second, so the text up to
// the microseconds is built once per second and cache; a time-zone change (tzset) shows from the
// next second the cache breaks down. One user at a time.
class ClockCache {
 public:
  TAMSEL_EXPORT ClockText text(const RecordTime& time) noexcept;

 private:
  static constexpr std::size_t kSecondLength = 9;  // "hh:mm:ss."
  bool built_ = false;
  int64_t seconds_ = 0;
  char second_[kSecondLength] = {};
};

// The same with the calling thread's cache.
TAMSEL_EXPORT ClockText clockText(const RecordTime& time) noexcept;

}  // namespace tamsel::trace

#endif
