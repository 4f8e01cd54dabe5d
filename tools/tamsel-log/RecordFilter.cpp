/*
 * Parses times of day into microseconds since midnight and tests parsed records against the chosen
 * level, modules, time range and message text, all of which must match.
 */
#include "RecordFilter.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>

namespace tamsel::log {

std::optional<int64_t> parseTimeOfDay(std::string_view text) {
  int parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3 && at <= text.size(); ++i) {
    if (i > 0) {
      if (at == text.size()) break;
      if (text[at] != ':') return std::nullopt;
      ++at;
    }
    // Exactly two characters must be used up, so "7:30" is refused and "07:30" is needed.
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + std::min(text.size(), at + 2), parts[i]);
    if (error != std::errc() || end != text.data() + at + 2) return std::nullopt;
    at += 2;
    if (i == 0 && at == text.size()) return std::nullopt;  // an hour alone is no time
  }
  int64_t micro = 0;
  if (at < text.size()) {
    if (text[at] != '.' || text.size() - at - 1 > 6 || text.size() - at - 1 == 0) return std::nullopt;
    // The first decimal is worth 100000 microseconds, so ".25" gives 250000 and 14:05:30.25
    // becomes 50730250000.
    int64_t scale = 100000;
    for (std::size_t i = at + 1; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      micro += (text[i] - '0') * scale;
    }
  }
  // Second 60 is let through for a leap second.
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 60) return std::nullopt;
  return ((static_cast<int64_t>(parts[0]) * 60 + parts[1]) * 60 + parts[2]) * 1000000 + micro;
}

bool RecordFilter::moduleMatches(std::string_view module) const {
  scratch_.assign(module);  // fnmatch reads a NUL-terminated text
  for (const std::string& pattern : options_.modules) {
    if (fnmatch(pattern.c_str(), scratch_.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

bool RecordFilter::accepts(const TraceRecord& record) const {
  // Comes first because a broken record has no valid level, module or clock to test.
  if (record.kind == RecordKind::kBroken) return true;
  if (options_.level && record.level > *options_.level) return false;
  if (!options_.modules.empty() && !moduleMatches(record.module)) return false;
  if (options_.sinceOfDay || options_.untilOfDay) {
    const int64_t at = record.clock.microsecondsOfDay();
    const int64_t since = options_.sinceOfDay.value_or(0);
    const int64_t until = options_.untilOfDay.value_or(INT64_MAX);
    // A range whose start is later than its end runs over midnight: 23:00 to 01:00 accepts 23:30
    // and 00:30 but not 12:00.
    const bool inside = since <= until ? (at >= since && at <= until) : (at >= since || at <= until);
    if (!inside) return false;
  }
  if (!options_.text.empty() && record.message.find(options_.text) == std::string_view::npos) return false;
  return true;
}

}  // namespace tamsel::log
