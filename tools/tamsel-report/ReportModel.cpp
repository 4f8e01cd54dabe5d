/*
 * Turns a report's property dictionary into a ReportView that can be drawn without knowing the
 * keys. Constant tables give a key its unit and meaning; entriesOf walks such a table and words
 * the numbers, while histogramsOf parses the histogram texts into labelled buckets. The two
 * describe functions at the end choose the table and the configuration key for their kind of
 * report. Nothing is kept between calls, and table order is display order.
 */
#include "ReportModel.h"

#include <tamsel/aggregation/KxHistogram.h>

#include <algorithm>
#include <cstdio>

namespace tamsel::report {
namespace {

// How a report number reads for a person.
enum class Unit {
  Plain,       // a count or a code
  Seconds,     // a length of time
  // Divided by 100 for reading: 1250 becomes "12.50 %".
  Share,       // 1/10000 of the used time (or of the packets)
  Hundredths,  // 1/100 of a second
  // 64500 reads as "64.5 kbps".
  Kbps1000,    // kbps times 1000
  // Events per 10000 seconds, shown per 1000: 25 reads as "2.5 per 1000 s".
  PerTenThousandSeconds,
};

struct EntryInfo {
  const char* key;
  Unit unit;
  const char* meaning;
};

// A key listed here but absent from the report gives no row. A key that holds text does not belong
// here, since numberOf would turn it into 0.
constexpr EntryInfo kSegmentEntries[] = {
    {"MODE", Unit::Plain, "call mode"},
    {"DEVROLE", Unit::Plain, "device role"},
    {"TT", Unit::Plain, "transport type"},
    {"DRTN", Unit::Seconds, "length of the segment"},
    {"TVSP", Unit::Share, "share of the used time with video stalled"},
    {"MVSI", Unit::Hundredths, "longest video stall in one period"},
    {"TASP", Unit::Share, "share of the used time with audio stalled"},
    {"MASI", Unit::Hundredths, "longest audio stall in one period"},
    {"TNRPP", Unit::Share, "share of the used time without remote packets"},
    {"MNRPI", Unit::Hundredths, "longest time without remote packets in one period"},
    {"BBQTL", Unit::PerTenThousandSeconds, "queue-too-large events"},
    {"BBRTL", Unit::PerTenThousandSeconds, "rate-too-low events"},
    {"AFP", Unit::Share, "audio packets flushed"},
    {"VFP", Unit::Share, "video packets flushed"},
    {"SPCONTLEN", Unit::Seconds, "time with degraded video"},
    {"SPCONMAXLEN", Unit::Seconds, "longest finished degraded-video run"},
    {"SPCONFQ", Unit::Plain, "degraded-video runs begun"},
    {"SPCONP", Unit::Share, "share of the used time with degraded video"},
    {"SATXBR", Unit::Kbps1000, "average target bitrate"},
    {"SARBR", Unit::Kbps1000, "average receive bitrate"},
    {"SASBR", Unit::Kbps1000, "average send bitrate"},
    {"SAEAP", Unit::Share, "average audio frame erasure rate"},
};

// DRTN, MODE, DEVROLE and TT stand in both tables, and DRTN means the whole call here, so the
// tables cannot simply be merged.
constexpr EntryInfo kCallEntries[] = {
    {"NUMSEGS", Unit::Plain, "segments"},
    {"DRTN", Unit::Seconds, "length of the call"},
    {"ATXBR", Unit::Kbps1000, "average target bitrate"},
    {"ARBR", Unit::Kbps1000, "average receive bitrate"},
    {"ASBR", Unit::Kbps1000, "average send bitrate"},
    {"MODE", Unit::Plain, "call mode"},
    {"DEVROLE", Unit::Plain, "device role"},
    {"TT", Unit::Plain, "transport type"},
    {"DUPSWCNT", Unit::Plain, "switches into duplication"},
    {"ERR", Unit::Plain, "call-end error"},
    {"DERR", Unit::Plain, "termination reason"},
    {"PCONMAX", Unit::Seconds, "longest finished degraded-video run"},
    {"PCONFQ", Unit::Plain, "degraded-video runs begun"},
    {"PCONP", Unit::Share, "share of the used time with degraded video"},
    {"VSP", Unit::Share, "share of the used time with video stalled"},
    {"VSMAX", Unit::Hundredths, "longest video stall in one period"},
    {"ASP", Unit::Share, "share of the used time with audio stalled"},
    {"ASMAX", Unit::Hundredths, "longest audio stall in one period"},
    {"AEAP", Unit::Share, "average audio frame erasure rate"},
};

struct HistogramInfo {
  const char* key;
  // Selects the bucket bounds, and with them the labels, so it has to be the type the counts were
  // written with.
  KxHistogramType type;
  const char* meaning;
  const char* unit;
};

// The type numbers are out of sequence because the array follows display order. isHistogramKey
// searches the same list, so a key added here also leaves the plain entries.
constexpr HistogramInfo kHistograms[] = {
    {"RTT", 0, "round-trip time", "ms"},
    {"LAT", 5, "latency estimate (half the round trip + jitter buffer + 25)", "ms"},
    {"PLR", 1, "packet loss rate", "1/100 %"},
    {"JBQS", 6, "jitter-buffer queue size", "ms"},
    {"JBT", 7, "jitter-buffer target", "ms"},
    {"VJ", 8, "video jitter", "ms"},
    {"TBR", 2, "target bitrate", "kbps"},
    {"SBR", 4, "send bitrate (audio + video)", "kbps"},
    {"RBR", 3, "receive bitrate (audio + video)", "kbps"},
    {"VEBR", 14, "video encoding bitrate", "kbps"},
    {"FR", 9, "frame rate", "1/10 fps"},
    {"VQS", 11, "video quality score", "score"},
    {"VRES", 13, "video width", "pixels"},
    {"AE", 10, "audio frame erasures", "1/100 %"},
    {"PCON", 12, "degraded-video runs (0 for every period that ends none)", "periods"},
};

// value with `decimals` decimals, then the unit.
std::string fixed(double value, int decimals, const char* unit) {
  // Room enough for a 32-bit value with its decimals and the longest unit used below.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
  return text;
}

std::string readable(uint32_t value, Unit unit) {
  switch (unit) {
    case Unit::Plain:
      return "";
    case Unit::Seconds:
      // There is no hour step: 3725 reads as "62 min 5 s".
      return std::to_string(value / 60) + " min " + std::to_string(value % 60) + " s";
    case Unit::Share:
      return fixed(value / 100.0, 2, "%");
    case Unit::Hundredths:
      return fixed(value / 100.0, 2, "s");
    case Unit::Kbps1000:
      return fixed(value / 1000.0, 1, "kbps");
    case Unit::PerTenThousandSeconds:
      return fixed(value / 10.0, 1, "per 1000 s");
  }
  // Reached just for a value outside the enumerators, as the switch returns for each of them.
  return "";
}

// A missing key and a value that is no integer both give 0, so a caller that must tell them apart
// has to call find first, as entriesOf does.
uint32_t numberOf(const PropertyDictionary& report, const char* key) {
  const PropertyValue* value = report.find(key);
  return value ? static_cast<uint32_t>(value->integerValue().value_or(0)) : 0;
}

// Returns a copy, and an empty string for a missing key or a value that is not text.
// configurationMeaning reads that empty string as "none".
std::string textOf(const PropertyDictionary& report, const char* key) {
  const PropertyValue* value = report.find(key);
  const std::string* text = value ? value->stringValue() : nullptr;
  return text ? *text : std::string();
}

bool isHistogramKey(std::string_view key) {
  // With a string_view on the left the comparison is by content, not by pointer.
  return std::any_of(std::begin(kHistograms), std::end(kHistograms), [&](const auto& h) { return key == h.key; });
}

// The table's keys in its order, then any other key the report holds, so that none goes unshown.
template <std::size_t N>
std::vector<ReportEntry> entriesOf(const PropertyDictionary& report, const EntryInfo (&table)[N]) {
  std::vector<ReportEntry> entries;
  for (const EntryInfo& e : table) {
    // Leaves an absent key out instead of showing a 0 that was never reported.
    if (!report.find(e.key)) continue;
    const uint32_t value = numberOf(report, e.key);
    entries.push_back({e.key, value, readable(value, e.unit), e.meaning});
  }
  for (const auto& entry : report) {
    const std::string& key = entry.first;
    const PropertyValueRef& value = entry.second;
    const bool described = std::any_of(std::begin(table), std::end(table), [&](const auto& e) { return key == e.key; });
    // Described keys already have their row, histogram texts belong to histogramsOf, and the
    // configuration keys fill the view's own fields. Without this test they would appear a second
    // time or as a meaningless 0.
    if (described || isHistogramKey(key) || key == "CONFIG" || key == "PREVCONFIG" || key == "LASTCONFIG") continue;
    // With no known unit an integer gets no reading. Any other value is shown as 0 with its
    // description in the reading column.
    entries.push_back({key, value->integerValue().value_or(0), value->integerValue() ? "" : value->description(),
                       "not described by this version"});
  }
  return entries;
}

// Bounds are inclusive upper limits, one fewer than the buckets. Bounds 20, 40, 500 with count 4
// give "<= 20", "21..40", "41..500" and "> 500". Index 0 is handled first because the general case
// reads bounds[index - 1].
std::string bucketLabel(const uint32_t* bounds, uint32_t count, uint32_t index) {
  if (index == 0) return "<= " + std::to_string(bounds[0]);
  if (index + 1 == count) return "> " + std::to_string(bounds[count - 2]);
  return std::to_string(bounds[index - 1] + 1) + ".." + std::to_string(bounds[index]);
}

std::optional<ReportHistogram> histogramOf(const HistogramInfo& info, const std::string& text) {
  const auto histogram = KxHistogram::initWithType_bucketValues(info.type, text);
  // A text that cannot be parsed yields no histogram, and histogramsOf then goes on with the next
  // key.
  if (!histogram || histogram->bucketCount() == 0) return std::nullopt;
  // Samples start at 0 and are summed in the loop, so the total agrees with the bucket counts.
  ReportHistogram out{info.key, info.meaning, info.unit, text, 0, {}};
  const uint32_t n = histogram->bucketCount();
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t count = histogram->bucketValueAtIndex(i);
    out.samples += count;
    out.buckets.push_back({bucketLabel(histogram->ranges(), n, i), count});
  }
  return out;
}

std::vector<ReportHistogram> histogramsOf(const PropertyDictionary& report) {
  std::vector<ReportHistogram> histograms;
  for (const HistogramInfo& info : kHistograms) {
    if (!report.find(info.key)) continue;
    if (auto histogram = histogramOf(info, textOf(report, info.key))) histograms.push_back(std::move(*histogram));
  }
  return histograms;
}

}  // namespace

// "W:F:P:N" spelt out.
std::string configurationMeaning(const std::string& key) {
  // Seven characters are four one-letter fields at 0, 2, 4 and 6 with separators between them.
  // Text of another length is returned unchanged, so an unfamiliar form still shows. The
  // separators are not checked.
  if (key.size() != 7) return key.empty() ? "none" : key;
  const auto side = [](char c) {
    return c == 'W' ? "non-cellular" : c == 'F' ? "LTE" : "other network";
  };
  std::string text = std::string("local ") + side(key[0]) + ", remote " + side(key[2]);
  // Any letter but P reads as relayed, and below any letter but D as not duplicated.
  text += key[4] == 'P' ? ", peer to peer" : ", relayed";
  text += key[6] == 'D' ? ", duplicated" : ", not duplicated";
  return text;
}

std::pair<uint32_t, uint32_t> ReportHistogram::usedRange() const {
  // Starting at size and 0 makes first exceed last when no bucket has a sample. Counts 0, 3, 0, 5,
  // 0 give 1 and 3. An empty bucket list gives 0 and 0, so a loop over the range must also check
  // the size.
  uint32_t first = static_cast<uint32_t>(buckets.size()), last = 0;
  for (uint32_t i = 0; i < buckets.size(); ++i) {
    if (buckets[i].count == 0) continue;
    first = std::min(first, i);
    last = i;
  }
  return {first, last};
}

// Returns 0 when there are no samples; a caller that scales by it has to guard the division.
uint32_t ReportHistogram::largest() const {
  uint32_t largest = 0;
  for (const auto& bucket : buckets) largest = std::max(largest, bucket.count);
  return largest;
}

ReportView describeSegmentReport(const PropertyDictionary& report) {
  // The values follow the member order of ReportView: kind, configuration, previous, entries,
  // histograms.
  return {ReportView::Kind::Segment, textOf(report, "CONFIG"), textOf(report, "PREVCONFIG"),
          entriesOf(report, kSegmentEntries), histogramsOf(report)};
}

ReportView describeCallReport(const PropertyDictionary& report) {
  // The empty braces leave previous and histograms unset, so callers look at kind before they show
  // previous.
  return {ReportView::Kind::Call, textOf(report, "LASTCONFIG"), {}, entriesOf(report, kCallEntries), {}};
}

}  // namespace tamsel::report
