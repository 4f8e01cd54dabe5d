/*
 * Selects and condenses a session's records for the views. timelineOf walks them in stored order,
 * folds runs of real-time statistics into one entry and has nameOf and detailsOf word the others.
 * segmentReportsOf and callReportOf pick out the payloads that the describe functions take. The
 * session is only read, and no state is kept.
 */
#include "SessionTimeline.h"

namespace tamsel::report {
namespace {

constexpr uint16_t kRealTimeStats = 33;
// Limit in bytes for the details of an ordinary message, the three dots included.
constexpr std::size_t kDetailsLength = 96;

struct CategoryName {
  uint16_t category;
  int type;  // -1: any
  const char* name;
};

// The first match wins, so a line for one type must stand before the -1 line of its category: 55
// with type 0 is "duplication on", with another type "duplication". Category 39 has no -1 line, so
// its unlisted types read as "message".
constexpr CategoryName kNames[] = {
    {1, -1, "connecting"},
    {2, -1, "log cancelled"},
    {4, -1, "disconnected"},
    {6, -1, "connected"},
    {8, -1, "video degradation"},
    {29, -1, "mode, device role, transport"},
    {30, -1, "video properties"},
    {33, -1, "real-time statistics"},
    {34, -1, "connection timings (ms)"},
    {35, -1, "tier"},
    {36, -1, "thermal state"},
    {39, 0, "call start"},
    {39, 1, "call-end error"},
    {39, 2, "remote frame size"},
    {39, 3, "connection type"},
    {39, 4, "interfaces"},
    {51, -1, "connection established"},
    {53, -1, "connection updated"},
    {54, -1, "handover result"},
    {55, 0, "duplication on"},
    {55, -1, "duplication"},
    {60, -1, "visual rectangle"},
    {70, -1, "segment report"},
    {71, -1, "call report"},
    {80, -1, "final DTX statistics"},
    {101, -1, "Wi-Fi calling start"},
    {102, -1, "Wi-Fi calling end"},
    {140, -1, "Wi-Fi calling sample"},
    {65535, 1, "uploaded file line"},
};

std::string nameOf(uint16_t category, uint16_t type) {
  for (const CategoryName& entry : kNames)
    if (entry.category == category && (entry.type < 0 || entry.type == type)) return entry.name;
  return "message";
}

std::string detailsOf(const SpoolRecord& record) {
  if (!record.payload || record.payload->empty()) return {};
  std::string text;
  // Reports are shown in full elsewhere, so the timeline gives just the configuration and the
  // number of keys.
  if (record.category == kSegmentReportCategory || record.category == kCallReportCategory) {
    const PropertyValue* config = record.payload->find(record.category == kCallReportCategory ? "LASTCONFIG" : "CONFIG");
    return config && config->stringValue() ? *config->stringValue() + " (" + std::to_string(record.payload->size()) + " keys)"
                                           : std::string();
  }
  for (const auto& [key, value] : *record.payload) {
    if (!text.empty()) text += ", ";
    text += key + " " + (value->stringValue() ? *value->stringValue() : value->description());
    // Stops once the limit is passed, so a large payload is not formatted in full.
    if (text.size() > kDetailsLength) break;
  }
  // A longer text keeps 93 bytes and gets three dots, 96 in all.
  if (text.size() > kDetailsLength) text = text.substr(0, kDetailsLength - 3) + "...";
  return withoutControls(std::move(text));
}

}  // namespace

// Replaces one byte by one space, so the length stays the same. The unsigned cast is essential:
// where char is signed, UTF-8 bytes from 0x80 up would be negative and be blanked too.
std::string withoutControls(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

std::vector<TimelineEntry> timelineOf(const SpoolSession& session) {
  std::vector<TimelineEntry> timeline;
  if (session.records.empty()) return timeline;
  const uint64_t start = session.records.front().timeUnixNano;
  // Seconds since the first stored record. An earlier time gives 0.0, as the unsigned difference
  // would wrap.
  const auto secondsOf = [&](uint64_t nano) { return nano >= start ? static_cast<double>(nano - start) / 1e9 : 0.0; };
  for (const SpoolRecord& record : session.records) {
    const double at = secondsOf(record.timeUnixNano);
    // Folds a record only into the entry directly before it and of the same type. Statistics at 0,
    // 1 and 2 s become one entry from 0 to 2 with count 3; another message in between starts a new
    // entry.
    if (record.category == kRealTimeStats && !timeline.empty() && timeline.back().category == kRealTimeStats &&
        timeline.back().type == record.type) {
      timeline.back().untilSeconds = at;
      ++timeline.back().count;
      continue;
    }
    // Both times start equal. Statistics get no details, because one entry may stand for many
    // payloads.
    timeline.push_back({at, at, record.category, record.type, 1, nameOf(record.category, record.type),
                        record.category == kRealTimeStats ? std::string() : detailsOf(record)});
  }
  return timeline;
}

// Keeps stored order and skips records without a payload, so callers may dereference the results.
std::vector<PropertyDictionaryRef> segmentReportsOf(const SpoolSession& session) {
  std::vector<PropertyDictionaryRef> reports;
  for (const SpoolRecord& record : session.records)
    if (record.category == kSegmentReportCategory && record.payload) reports.push_back(record.payload);
  return reports;
}

// The last call report wins. The result is null when there is none, and callers have to test it.
PropertyDictionaryRef callReportOf(const SpoolSession& session) {
  PropertyDictionaryRef report;
  for (const SpoolRecord& record : session.records)
    if (record.category == kCallReportCategory && record.payload) report = record.payload;
  return report;
}

}  // namespace tamsel::report
