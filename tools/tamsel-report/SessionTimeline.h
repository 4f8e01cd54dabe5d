// A session's messages as a person reads them: each with the name of its category, in the order
// of the spool, runs of real-time statistics folded into one line.
#ifndef TAMSEL_REPORT_SESSIONTIMELINE_H
#define TAMSEL_REPORT_SESSIONTIMELINE_H

#include "SpoolReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::report {

inline constexpr uint16_t kSegmentReportCategory = 70;
inline constexpr uint16_t kCallReportCategory = 71;

struct TimelineEntry {
  double fromSeconds;   // since the session's first message
  double untilSeconds;  // the last message of a folded run; fromSeconds otherwise
  uint16_t category;
  uint16_t type;
  uint32_t count;       // messages on this line
  std::string what;     // "connection established"
  std::string details;  // the payload, shortened
};

std::vector<TimelineEntry> timelineOf(const SpoolSession& session);

// The text with each control character (escape sequences of a hostile file included) as a blank,
// so that it cannot act on a terminal.
std::string withoutControls(std::string text);

// The payloads of the segment reports in order, and of the last call report (null: none).
std::vector<PropertyDictionaryRef> segmentReportsOf(const SpoolSession& session);
PropertyDictionaryRef callReportOf(const SpoolSession& session);

}  // namespace tamsel::report

#endif
