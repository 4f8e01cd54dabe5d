/*
 * Prints sessions and reports as aligned plain text. formatted does the column work; printSession
 * writes the header and the timeline, then passes each described report to printReport, which
 * prints the entries and after them the histograms. The session header and printReport run spool
 * text through withoutControls, so that a stray line break cannot split a row. Output goes
 * straight to the given stream, so the order of calls is the order on the page.
 */
#include "SessionText.h"

#include "SessionTimeline.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace tamsel::report {
namespace {

// The attribute lets the compiler check the arguments against the format. A result holds at most
// 511 characters; the rest is cut.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
  char text[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  return text;
}

// A negative type is shown as "?".
std::string clientTypeText(int64_t type) { return type < 0 ? std::string("?") : std::to_string(type); }

// The widths are minimums: a key longer than 12 characters pushes its row to the right and is not
// cut.
void printEntries(const std::vector<ReportEntry>& entries, std::ostream& out) {
  for (const ReportEntry& e : entries)
    out << formatted("  %-12s %10lld  %-17s %s\n", withoutControls(e.key).c_str(), static_cast<long long>(e.value),
                     withoutControls(e.readable).c_str(), e.meaning.c_str());
}

void printHistogram(const ReportHistogram& histogram, std::ostream& out) {
  out << "  " << histogram.key << ": " << histogram.meaning << " [" << histogram.unit << "], " << histogram.samples
      << " samples\n";
  // Without samples first is greater than last, the loop does not run, and a largest of 0 never
  // divides.
  const auto [first, last] = histogram.usedRange();
  const uint32_t largest = histogram.largest();
  constexpr uint32_t kBarWidth = 40;
  // The size check covers an empty bucket list, for which the range is 0 to 0.
  for (uint32_t i = first; i <= last && i < histogram.buckets.size(); ++i) {
    const uint32_t count = histogram.buckets[i].count;
    // With a largest count of 200, 100 gives 20 marks; 1 gives 0 by division and is raised to 1,
    // so a used bucket stays visible. The 64-bit product matters for counts above 107374182, where
    // 40 times the count no longer fits 32 bits.
    const uint32_t bar = count == 0 ? 0 : std::max(1u, static_cast<uint32_t>(uint64_t{count} * kBarWidth / largest));
    out << formatted("    %14s | %-40s %u\n", histogram.buckets[i].label.c_str(), std::string(bar, '#').c_str(), count);
  }
}

}  // namespace

std::string localTimeText(uint64_t unixNano) {
  const time_t seconds = static_cast<time_t>(unixNano / 1000000000ULL);
  tm local{};
  // Fails when the year does not fit the tm structure.
  if (localtime_r(&seconds, &local) == nullptr) return "?";
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // strftime has no field for fractions, so the milliseconds are added here, cut and not rounded.
  return std::string(text, n) + formatted(".%03u", static_cast<unsigned>(unixNano / 1000000ULL % 1000));
}

void printSessionList(const std::vector<SessionSummary>& sessions, std::ostream& out) {
  // These widths must agree with the row format below; LENGTH takes 10 because a row prints 9
  // digits and an "s".
  out << formatted("%-44s %-10s %-16s %6s  %-23s %10s %8s  %s\n", "SESSION", "CALL", "PROGRAM", "CLIENT", "START",
                   "LENGTH", "MESSAGES", "STATE");
  for (const SessionSummary& s : sessions) {
    // The times are unsigned, so an end before the start would wrap to a huge length; it counts as
    // 0.
    const double length = s.endUnixNano >= s.startUnixNano ? static_cast<double>(s.endUnixNano - s.startUnixNano) / 1e9 : 0;
    out << formatted("%-44s %-10s %-16s %6s  %-23s %9.3fs %8llu  %s\n", withoutControls(s.key).c_str(),
                     withoutControls(s.sessionId).c_str(), withoutControls(s.program).c_str(), clientTypeText(s.clientType).c_str(), localTimeText(s.startUnixNano).c_str(),
                     length, static_cast<unsigned long long>(s.messages), s.finished ? "finished" : "live");
  }
}

void printReport(const ReportView& report, std::ostream& out) {
  if (report.kind == ReportView::Kind::Segment) {
    out << "Segment " << withoutControls(report.configuration) << " ("
        << withoutControls(configurationMeaning(report.configuration)) << ")\n"
        << "  previous segment: " << withoutControls(configurationMeaning(report.previous)) << "\n"
        << "  one sample per statistics period; the segment's first period is counted in its length only\n";
  } else {
    out << "Call summary\n  last segment: " << withoutControls(report.configuration) << " ("
        << withoutControls(configurationMeaning(report.configuration)) << ")\n";
  }
  printEntries(report.entries, out);
  for (const ReportHistogram& histogram : report.histograms) printHistogram(histogram, out);
}

void printSession(const SpoolSession& session, std::ostream& out) {
  const SessionSummary& s = session.summary;
  out << "Session " << withoutControls(s.key) << ": call " << withoutControls(s.sessionId) << " of "
      << withoutControls(s.program) << " (pid " << s.pid
      << "), client type " << clientTypeText(s.clientType) << ", " << (s.finished ? "finished" : "live") << "\n"
      << "  started " << localTimeText(s.startUnixNano) << ", " << s.messages << " messages, file " << withoutControls(s.path)
      << "\n\nTimeline (seconds since the first message)\n";
  for (const TimelineEntry& e : timelineOf(session)) {
    // Both forms fill 18 columns, 8 + 2 + 8 and 8 + 10, so the next column lines up.
    const std::string when = e.count > 1 ? formatted("%8.3f..%-8.3f", e.fromSeconds, e.untilSeconds)
                                         : formatted("%8.3f%10s", e.fromSeconds, "");
    // A merged run reads like "12 x real-time statistics".
    const std::string what = e.count > 1 ? formatted("%u x %s", e.count, e.what.c_str()) : e.what;
    out << "  " << when << " " << formatted("%5u.%-3u", e.category, e.type) << " " << what
        << (e.details.empty() ? "" : ": " + e.details) << "\n";
  }
  out << "\n";
  const auto segments = segmentReportsOf(session);
  for (const auto& report : segments) {
    printReport(describeSegmentReport(*report), out);
    out << "\n";
  }
  // A missing call report is stated in words, so that a reader does not take the output as cut
  // short.
  if (const auto call = callReportOf(session)) {
    printReport(describeCallReport(*call), out);
  } else {
    out << "No call report (category 71) in this session.\n";
  }
}

}  // namespace tamsel::report
