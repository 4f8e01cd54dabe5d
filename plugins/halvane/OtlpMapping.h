// The mapping of messages to OTLP/JSON: each spool line is one LogsData (the same JSON as an
// ExportLogsServiceRequest body), the session's resource first, then one log record per message.
//
//   {"resourceLogs":[{"resource":{"attributes":[...]},"scopeLogs":[{"scope":{...},
//     "logRecords":[<record>,<record>...]}]}]}
//
// A line is the session's prefix (everything up to the records), the records joined by commas,
// and kLineSuffix. Keys are lowerCamelCase, enums integers, 64-bit integers decimal strings.
#ifndef HALVANE_OTLPMAPPING_H
#define HALVANE_OTLPMAPPING_H

#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane {

// Closes the records array and every object around it, and ends the line.
inline constexpr std::string_view kLineSuffix = "]}]}]}\n";
// Where the records begin in a line: the prefix ends right after it.
inline constexpr std::string_view kRecordsOpening = "\"logRecords\":[";

// The scope every record is logged under.
inline constexpr const char* kScopeName = "org.drevin.Halvane";

using Attribute = std::pair<std::string, tamsel::PropertyValueRef>;

// The line prefix for a resource with these attributes, in this order (null values are left out).
std::string linePrefix(const std::vector<Attribute>& resourceAttributes);

struct MessageRecord {
  uint16_t category = 0;
  uint16_t type = 0;
  uint64_t sequence = 0;     // position of the message in its session, from 0
  uint64_t timeUnixNano = 0;
  const tamsel::PropertyDictionary* payload = nullptr;  // may be null: no body
};

// Appends one LogRecord; its eventName is "halvane.message.<category>.<type>".
void appendLogRecord(std::string& out, const MessageRecord& record);

// Appends an AnyValue that keeps the value's kind: integers as intValue (decimal strings), Bool
// as boolValue, floating point as doubleValue, strings as stringValue, arrays as arrayValue,
// dictionaries as kvlistValue.
void appendAnyValue(std::string& out, const tamsel::PropertyValue& value);

}  // namespace halvane

#endif
