// One line of a reporting-service spool file: an OTLP LogsData JSON object with one resource
// (the session) and its log records (the messages), as the reference service writes it.
//
// The reader is strict about what it needs (a resource with "session.id", records with
// "halvane.category" and "halvane.type") and lenient about the rest, so a line from another
// OTLP writer with the same attributes reads too. Never throws; bad input gives an error text.
#ifndef TAMSEL_REPORT_SPOOLLINE_H
#define TAMSEL_REPORT_SPOOLLINE_H

#include <tamsel/common/PropertyValue.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::report {

// Longer lines are refused without being held in memory; the service writes at most 256 KiB.
inline constexpr std::size_t kMaxSpoolLineBytes = 1024 * 1024;

struct SpoolRecord {
  uint16_t category = 0;
  uint16_t type = 0;
  uint64_t sequence = 0;
  uint64_t timeUnixNano = 0;
  PropertyDictionaryRef payload;  // null when the message had none
};

struct SpoolLine {
  PropertyDictionaryRef resource;  // the resource attributes, in order
  std::vector<SpoolRecord> records;
};

// The line without its end of line. nullopt with `error` set when it is no spool line.
std::optional<SpoolLine> parseSpoolLine(std::string_view line, std::string& error);

// The resource attributes of a line as the session's identity: "session.id" as text.
std::string sessionIdOf(const PropertyDictionary& resource);

}  // namespace tamsel::report

#endif
