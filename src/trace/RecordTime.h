// Wall-clock readings of records and their local-time breakdown.
#ifndef TAMSEL_TRACE_RECORDTIME_H
#define TAMSEL_TRACE_RECORDTIME_H

#include <cstdint>
#include <ctime>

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

struct LocalTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t microseconds = 0;
};

// Local hour, minute and second of a reading (localtime_r).
LocalTime toLocalTime(const RecordTime& time) noexcept;

}  // namespace tamsel::trace

#endif
