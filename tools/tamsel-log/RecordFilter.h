// Which records tamsel-log shows: level at or above a threshold (more severe or as severe),
// module by glob pattern (case ignored), time of day within a range, message containing a text.
// A broken record has none of these and is always shown, so nothing is hidden silently.
#ifndef TAMSEL_TOOLS_LOG_RECORDFILTER_H
#define TAMSEL_TOOLS_LOG_RECORDFILTER_H

#include "TraceRecord.h"

#include <optional>
#include <string>
#include <vector>

namespace tamsel::log {

struct FilterOptions {
  std::optional<uint32_t> level;         // records of this level or a more severe one (a lower number)
  std::vector<std::string> modules;      // fnmatch patterns; a record matching any passes
  std::optional<int64_t> sinceOfDay;     // microseconds of the day, inclusive
  std::optional<int64_t> untilOfDay;     // inclusive; below sinceOfDay: the range spans midnight
  std::string text;                      // a part of the message
};

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.uuuuuu" (fewer digits of the fraction allowed) as microseconds
// of the day.
std::optional<int64_t> parseTimeOfDay(std::string_view text);

class RecordFilter {
 public:
  explicit RecordFilter(FilterOptions options) : options_(std::move(options)) {}
  bool accepts(const TraceRecord& record) const;

 private:
  bool moduleMatches(std::string_view module) const;

  FilterOptions options_;
  mutable std::string scratch_;
};

}  // namespace tamsel::log

#endif
