// What the keys of a segment report (category 70) and a call report (category 71) mean for a
// person: each number with its reading and its meaning, each histogram with its bucket labels.
// The text, JSON and HTML views are all drawn from this one description.
#ifndef TAMSEL_REPORT_REPORTMODEL_H
#define TAMSEL_REPORT_REPORTMODEL_H

#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::report {

struct ReportEntry {
  std::string key;
  int64_t value;
  std::string readable;  // the value in its unit ("1 min 5 s", "12.50 %"); empty for counts and codes
  std::string meaning;
};

struct HistogramBucket {
  std::string label;  // "<= 20", "21..40", "> 500"
  uint32_t count;
};

struct ReportHistogram {
  std::string key;
  std::string meaning;
  std::string unit;
  std::string text;  // the report's own value, "c0,c1,..."
  uint32_t samples;
  std::vector<HistogramBucket> buckets;  // every bucket of the type's table

  // First and last bucket with a sample (first > last when there is none).
  std::pair<uint32_t, uint32_t> usedRange() const;
  uint32_t largest() const;
};

struct ReportView {
  enum class Kind { Segment, Call };
  Kind kind;
  std::string configuration;  // CONFIG of a segment, LASTCONFIG of the call
  std::string previous;       // PREVCONFIG of a segment
  std::vector<ReportEntry> entries;
  std::vector<ReportHistogram> histograms;
};

ReportView describeSegmentReport(const PropertyDictionary& report);
ReportView describeCallReport(const PropertyDictionary& report);
// "W:F:P:N" spelt out ("local non-cellular, remote LTE, peer to peer, not duplicated").
std::string configurationMeaning(const std::string& key);

}  // namespace tamsel::report

#endif
