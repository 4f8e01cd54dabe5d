#include "trace/RecordTime.h"

namespace tamsel::trace {

LocalTime toLocalTime(const RecordTime& time) noexcept {
  // Records come in bursts within one second; localtime_r takes a process-wide lock, so the
  // last breakdown is kept per thread.
  thread_local int64_t cachedSeconds = -1;
  thread_local tm cached{};
  if (time.seconds != cachedSeconds) {
    const auto seconds = static_cast<time_t>(time.seconds);
    if (localtime_r(&seconds, &cached) == nullptr) return LocalTime{0, 0, 0, time.microseconds};
    cachedSeconds = time.seconds;
  }
  return LocalTime{cached.tm_hour, cached.tm_min, cached.tm_sec, time.microseconds};
}

}  // namespace tamsel::trace
