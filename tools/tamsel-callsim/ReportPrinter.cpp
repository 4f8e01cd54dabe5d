#include "ReportPrinter.h"

#include <tamsel/aggregation/KxHistogram.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tamsel::callsim {
namespace {

// How a report number reads for a person.
enum class Unit {
  Plain,       // a count or a code
  Seconds,     // a length of time
  Share,       // 1/10000 of the used time (or of the packets)
  Hundredths,  // 1/100 of a second
  Kbps1000,    // kbps times 1000
  PerTenThousandSeconds,
};

struct EntryInfo {
  const char* key;
  Unit unit;
  const char* meaning;
};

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
  KxHistogramType type;
  const char* meaning;
  const char* unit;
};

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
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
  return text;
}

std::string readable(uint32_t value, Unit unit) {
  switch (unit) {
    case Unit::Plain:
      return "";
    case Unit::Seconds:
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
  return "";
}

uint32_t numberOf(const PropertyDictionary& report, const char* key) {
  const PropertyValue* value = report.find(key);
  return value ? static_cast<uint32_t>(value->integerValue().value_or(0)) : 0;
}

std::string textOf(const PropertyDictionary& report, const char* key) {
  const PropertyValue* value = report.find(key);
  const std::string* text = value ? value->stringValue() : nullptr;
  return text ? *text : std::string();
}

// "W:F:P:N" spelt out.
std::string configurationMeaning(const std::string& key) {
  if (key.size() != 7) return key.empty() ? "none" : key;
  const auto side = [](char c) {
    return c == 'W' ? "non-cellular" : c == 'F' ? "LTE" : "other network";
  };
  std::string text = std::string("local ") + side(key[0]) + ", remote " + side(key[2]);
  text += key[4] == 'P' ? ", peer to peer" : ", relayed";
  text += key[6] == 'D' ? ", duplicated" : ", not duplicated";
  return text;
}

void printEntries(const PropertyDictionary& report, const EntryInfo* first, const EntryInfo* last,
                  std::ostream& out) {
  for (const EntryInfo* e = first; e != last; ++e) {
    if (!report.find(e->key)) continue;
    const uint32_t value = numberOf(report, e->key);
    char line[160];
    std::snprintf(line, sizeof line, "  %-12s %10u  %-17s %s\n", e->key, value,
                  readable(value, e->unit).c_str(), e->meaning);
    out << line;
  }
}

std::string bucketLabel(const uint32_t* bounds, uint32_t count, uint32_t index) {
  if (index == 0) return "<= " + std::to_string(bounds[0]);
  if (index + 1 == count) return "> " + std::to_string(bounds[count - 2]);
  return std::to_string(bounds[index - 1] + 1) + ".." + std::to_string(bounds[index]);
}

void printHistogram(const HistogramInfo& info, const std::string& text, std::ostream& out) {
  const auto histogram = KxHistogram::initWithType_bucketValues(info.type, text);
  if (!histogram || histogram->bucketCount() == 0) return;
  const uint32_t n = histogram->bucketCount();
  uint32_t firstUsed = n, lastUsed = 0, largest = 0, samples = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t count = histogram->bucketValueAtIndex(i);
    if (count == 0) continue;
    firstUsed = std::min(firstUsed, i);
    lastUsed = i;
    largest = std::max(largest, count);
    samples += count;
  }
  out << "  " << info.key << ": " << info.meaning << " [" << info.unit << "], " << samples
      << " samples\n";
  if (samples == 0) return;
  constexpr uint32_t kBarWidth = 40;
  for (uint32_t i = firstUsed; i <= lastUsed; ++i) {
    const uint32_t count = histogram->bucketValueAtIndex(i);
    const uint32_t bar = count == 0 ? 0 : std::max(1u, count * kBarWidth / largest);
    char line[128];
    std::snprintf(line, sizeof line, "    %14s | %-40s %u\n",
                  bucketLabel(histogram->ranges(), n, i).c_str(), std::string(bar, '#').c_str(),
                  count);
    out << line;
  }
}

}  // namespace

void printSegmentReport(const PropertyDictionary& report, uint32_t statisticsPeriod,
                        std::ostream& out) {
  const std::string config = textOf(report, "CONFIG");
  out << "Segment " << config << " (" << configurationMeaning(config) << ")\n"
      << "  previous segment: " << configurationMeaning(textOf(report, "PREVCONFIG")) << "\n"
      << "  one sample per statistics period of " << statisticsPeriod
      << " s; the segment's first period is counted in its length only\n";
  printEntries(report, std::begin(kSegmentEntries), std::end(kSegmentEntries), out);
  for (const HistogramInfo& info : kHistograms) printHistogram(info, textOf(report, info.key), out);
  out << "\n";
}

void printCallReport(const PropertyDictionary& report, std::ostream& out) {
  const std::string config = textOf(report, "LASTCONFIG");
  out << "Call summary\n  last segment: " << config << " (" << configurationMeaning(config)
      << ")\n";
  printEntries(report, std::begin(kCallEntries), std::end(kCallEntries), out);
}

void printCallSimulation(const CallSimulationResult& result, std::ostream& out) {
  out << "Simulated video call: " << result.statisticsMessages
      << " real-time statistics messages, one every " << result.statisticsPeriod << " s\n\n"
      << "Timeline\n";
  for (const CallEvent& event : result.events) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%2u:%02u", event.second / 60, event.second % 60);
    out << "  " << stamp << "  " << event.description << "\n";
  }
  out << "\n";
  for (const auto& report : result.segmentReports) {
    printSegmentReport(*report, result.statisticsPeriod, out);
  }
  if (result.callReport) {
    printCallReport(*result.callReport, out);
  } else {
    out << "No call report: no segment was started.\n";
  }
}

}  // namespace tamsel::callsim
