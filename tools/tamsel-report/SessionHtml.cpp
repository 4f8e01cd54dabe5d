/*
 * Builds the page as one string, appended strictly in document order: head and style, summary
 * table, timeline, a section for each segment report and last the call report. sessionHtml drives
 * this and takes its data from the timeline functions and the describe functions; appendReport
 * lays out one view through appendEntries and appendChart. The helpers append to the caller's
 * string, so each has to close the elements it opens. Text from the session goes through escaped
 * before it joins the markup.
 */
#include "SessionHtml.h"

#include "ReportModel.h"
#include "SessionText.h"
#include "SessionTimeline.h"

#include <algorithm>
#include <cstdio>

namespace tamsel::report {
namespace {

// Works character by character on the source, so the ampersands it inserts are not escaped again.
// Quotes are replaced too because results also go into attribute values. Apply it once per text: a
// second pass would make the entities themselves visible.
std::string escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Used for seconds and for SVG coordinates. The decimal sign follows the C numeric locale, and SVG
// needs a dot there.
std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The class names have to match those written by appendEntries, appendChart and the timeline. The
// text goes into the page unescaped, so it must not contain a closing style tag.
constexpr const char* kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 2em; color: #1a202c; }
h1 { font-size: 1.4em; } h2 { font-size: 1.2em; margin-top: 2em; } h3 { font-size: 1em; }
table { border-collapse: collapse; margin: 0.5em 0; }
td, th { border-bottom: 1px solid #e2e8f0; padding: 2px 10px; text-align: left; vertical-align: top; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
.chart { margin: 0.5em 0 1.5em; }
.bar { fill: #2b6cb0; }
.axis { stroke: #4a5568; }
.label, .count { font-size: 11px; fill: #2d3748; }
)";

// The value is written twice, as an attribute for machines and as cell text for people. An empty
// list still gives the header row.
void appendEntries(std::string& out, const std::vector<ReportEntry>& entries) {
  out += "<table class=\"entries\"><tr><th>Key</th><th>Value</th><th>Reads as</th><th>Meaning</th></tr>\n";
  for (const ReportEntry& e : entries) {
    out += "<tr data-key=\"" + escaped(e.key) + "\"><td>" + escaped(e.key) + "</td><td class=\"number\" data-value=\"" +
           std::to_string(e.value) + "\">" + std::to_string(e.value) + "</td><td>" + escaped(e.readable) + "</td><td>" +
           escaped(e.meaning) + "</td></tr>\n";
  }
  out += "</table>\n";
}

// Bars over every bucket of the type's table, labels below, counts above.
void appendChart(std::string& out, const ReportHistogram& h) {
  // Lengths in SVG units. Twelve buckets give a width of 2 * 10 + 12 * 34 = 428 and a height of 20
  // + 160 + 80 = 260.
  constexpr double kLeft = 10, kTop = 20, kPlotHeight = 160, kLabelSpace = 80, kBarSpace = 34;
  const double n = static_cast<double>(h.buckets.size());
  const double width = kLeft * 2 + n * kBarSpace;
  const double height = kTop + kPlotHeight + kLabelSpace;
  // At least 1, so that a histogram without samples draws bars of height 0 instead of dividing by
  // zero.
  const uint32_t largest = std::max(1u, h.largest());
  out += "<h3>" + escaped(h.key) + ": " + escaped(h.meaning) + " [" + escaped(h.unit) + "], <span data-samples=\"" +
         std::to_string(h.samples) + "\">" + std::to_string(h.samples) + "</span> samples</h3>\n";
  // The viewBox repeats width and height, so one drawing unit is one CSS pixel.
  out += "<svg class=\"chart\" data-histogram=\"" + escaped(h.key) + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
         number(width, 0) + "\" height=\"" + number(height, 0) + "\" viewBox=\"0 0 " + number(width, 0) + " " +
         number(height, 0) + "\" role=\"img\" aria-label=\"" + escaped(h.key) + " histogram\">\n";
  // y grows downwards in SVG, so a bar's top is the baseline, 180, minus its height.
  const double baseline = kTop + kPlotHeight;
  out += "<line class=\"axis\" x1=\"" + number(kLeft, 0) + "\" y1=\"" + number(baseline, 1) + "\" x2=\"" +
         number(width - kLeft, 0) + "\" y2=\"" + number(baseline, 1) + "\"/>\n";
  for (std::size_t i = 0; i < h.buckets.size(); ++i) {
    const HistogramBucket& b = h.buckets[i];
    const double x = kLeft + static_cast<double>(i) * kBarSpace;
    // The plot height is a double, so nothing is cut to an integer: 5 of a largest 20 gives 40.
    // The largest bar fills all 160 and ends at y 20, which leaves the top margin for its count.
    const double barHeight = kPlotHeight * b.count / largest;
    // Needed even for these generated labels, since "<= 20" and "> 500" contain markup characters.
    const std::string label = escaped(b.label);
    // Three units are left free on both sides, so bars are 28 wide with a gap of 6. The title
    // element is what browsers show as a tooltip.
    out += "<g><rect class=\"bar\" data-label=\"" + label + "\" data-count=\"" + std::to_string(b.count) + "\" x=\"" +
           number(x + 3, 1) + "\" y=\"" + number(baseline - barHeight, 1) + "\" width=\"" + number(kBarSpace - 6, 1) +
           "\" height=\"" + number(barHeight, 1) + "\"><title>" + label + ": " + std::to_string(b.count) +
           "</title></rect>";
    out += "<text class=\"count\" x=\"" + number(x + kBarSpace / 2, 1) + "\" y=\"" + number(baseline - barHeight - 4, 1) +
           "\" text-anchor=\"middle\">" + std::to_string(b.count) + "</text>";
    // Translating first makes the label turn about its own start. It then runs down to the right
    // into the label space; a level "401..500" could run into its neighbour in a slot of 34.
    out += "<text class=\"label\" transform=\"translate(" + number(x + kBarSpace / 2, 1) + "," + number(baseline + 12, 1) +
           ") rotate(45)\">" + label + "</text></g>\n";
  }
  out += "</svg>\n";
}

void appendReport(std::string& out, const ReportView& report, const std::string& title) {
  out += "<section class=\"report\" data-kind=\"" + std::string(report.kind == ReportView::Kind::Segment ? "segment" : "call") +
         "\"><h2>" + escaped(title) + " " + escaped(report.configuration) + "</h2>\n<p>" +
         escaped(configurationMeaning(report.configuration));
  // An empty previous configuration reads as "none".
  if (report.kind == ReportView::Kind::Segment) out += "; previous segment: " + escaped(configurationMeaning(report.previous));
  out += "</p>\n";
  appendEntries(out, report.entries);
  // Draws nothing for a call report, whose histogram list is empty.
  for (const ReportHistogram& h : report.histograms) appendChart(out, h);
  out += "</section>\n";
}

}  // namespace

std::string sessionHtml(const SpoolSession& session) {
  const SessionSummary& s = session.summary;
  // The policy forbids loading anything. Its style-src exception is required, because without it a
  // browser would ignore the inline style block.
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
                    "<title>Call " + escaped(s.sessionId) + ": session " + escaped(s.key) + "</title>\n<style>" + kStyle +
                    "</style></head><body>\n";
  out += "<h1>Call " + escaped(s.sessionId) + " of " + escaped(s.program) + "</h1>\n<table class=\"summary\">";
  // Keys are literals and go in as they are; values are escaped here, so callers pass raw text.
  // Calls must stay between the opening and the closing of the summary table.
  const auto row = [&](const char* key, const std::string& value) {
    out += "<tr><th>" + std::string(key) + "</th><td>" + escaped(value) + "</td></tr>";
  };
  row("Session", s.key);
  row("Client type", std::to_string(s.clientType));
  row("Process", std::to_string(s.pid));
  row("Started", localTimeText(s.startUnixNano));
  row("Messages", std::to_string(s.messages));
  row("State", s.finished ? "finished" : "live");
  out += "</table>\n<h2>Timeline</h2>\n<table class=\"timeline\"><tr><th>Seconds</th><th>Message</th><th>What</th>"
         "<th>Details</th></tr>\n";
  for (const TimelineEntry& e : timelineOf(session)) {
    // A merged run shows both ends, such as "1.000 .. 9.000"; for a single message they are equal
    // and one is enough.
    const std::string when = e.count > 1 ? number(e.fromSeconds, 3) + " .. " + number(e.untilSeconds, 3)
                                         : number(e.fromSeconds, 3);
    // The times sign is an entity and has to stay outside escaped, or its source text would show.
    out += "<tr data-category=\"" + std::to_string(e.category) + "\" data-count=\"" + std::to_string(e.count) +
           "\"><td class=\"number\">" + when + "</td><td>" + std::to_string(e.category) + "." + std::to_string(e.type) +
           "</td><td>" + (e.count > 1 ? std::to_string(e.count) + " &times; " : std::string()) + escaped(e.what) +
           "</td><td>" + escaped(e.details) + "</td></tr>\n";
  }
  out += "</table>\n";
  for (const auto& report : segmentReportsOf(session)) appendReport(out, describeSegmentReport(*report), "Segment");
  // Without a call report the reference is null and the section is left out.
  if (const auto call = callReportOf(session)) appendReport(out, describeCallReport(*call), "Call summary, last segment");
  out += "</body></html>\n";
  return out;
}

}  // namespace tamsel::report
