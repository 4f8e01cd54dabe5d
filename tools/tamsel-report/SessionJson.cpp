/*
 * Assembles JSON trees from the session summary, the timeline and the described reports, then
 * writes them through dumped as a single line of text. summaryJson and reportJson build the parts
 * that the two public functions join. The ordered JSON type keeps insertion order, so the order of
 * the code is the order of the output.
 */
#include "SessionJson.h"

#include "ReportModel.h"
#include "SessionTimeline.h"

#include <nlohmann/json.hpp>

namespace tamsel::report {
namespace {

using Json = nlohmann::ordered_json;

Json summaryJson(const SessionSummary& s) {
  // The library reads a list of pairs that begin with a string as an object. Times stay integer
  // nanoseconds; present-day values exceed 2^53, so a reader that uses doubles loses the last
  // digits.
  return {{"session", s.key},          {"call", s.sessionId},       {"program", s.program},
          {"clientType", s.clientType}, {"pid", s.pid},              {"finished", s.finished},
          {"startUnixNano", s.startUnixNano}, {"endUnixNano", s.endUnixNano}, {"messages", s.messages},
          {"path", s.path}};
}

Json reportJson(const ReportView& report) {
  Json entries = Json::array();
  for (const ReportEntry& e : report.entries)
    entries.push_back({{"key", e.key}, {"value", e.value}, {"readable", e.readable}, {"meaning", e.meaning}});
  Json histograms = Json::array();
  for (const ReportHistogram& h : report.histograms) {
    Json buckets = Json::array();
    for (const HistogramBucket& b : h.buckets) buckets.push_back({{"label", b.label}, {"count", b.count}});
    histograms.push_back({{"key", h.key}, {"meaning", h.meaning}, {"unit", h.unit}, {"samples", h.samples},
                          {"buckets", std::move(buckets)}});
  }
  Json out = {{"configuration", report.configuration},
              {"configurationMeaning", configurationMeaning(report.configuration)}};
  // The keys "previous" and "histograms" are absent from a call report, not null.
  if (report.kind == ReportView::Kind::Segment) out["previous"] = report.previous;
  out["entries"] = std::move(entries);
  if (report.kind == ReportView::Kind::Segment) out["histograms"] = std::move(histograms);
  return out;
}

std::string dumped(const Json& document) {
  // An indent of -1 gives one line, and false keeps UTF-8 unescaped. The replace handler
  // substitutes invalid bytes, where the default handler would throw.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string sessionListJson(const std::vector<SessionSummary>& sessions) {
  Json list = Json::array();
  // With no sessions the result is an empty array.
  for (const SessionSummary& s : sessions) list.push_back(summaryJson(s));
  return dumped(list);
}

std::string sessionJson(const SpoolSession& session) {
  Json timeline = Json::array();
  for (const TimelineEntry& e : timelineOf(session))
    timeline.push_back({{"fromSeconds", e.fromSeconds}, {"untilSeconds", e.untilSeconds}, {"category", e.category},
                        {"type", e.type}, {"count", e.count}, {"what", e.what}, {"details", e.details}});
  Json segments = Json::array();
  for (const auto& report : segmentReportsOf(session)) segments.push_back(reportJson(describeSegmentReport(*report)));
  // A null reference becomes a JSON null below, so the "call" key is present either way.
  const auto call = callReportOf(session);
  return dumped({{"session", summaryJson(session.summary)},
                 {"timeline", std::move(timeline)},
                 {"segments", std::move(segments)},
                 {"call", call ? reportJson(describeCallReport(*call)) : Json(nullptr)}});
}

}  // namespace tamsel::report
