/*
 * Writes messages and their property values as OTLP JSON text. A line is made of three pieces:
 * linePrefix leaves the record list open, appendLogRecord adds a record to it, and the caller
 * closes the line with kLineSuffix. Nested payloads are handled by recursion, as appendAnyValue
 * and the key-value helpers call each other, so the stack depth follows the nesting of the
 * payload.
 */
#include "OtlpMapping.h"

#include "JsonWriter.h"

#include <charconv>

namespace halvane {
namespace {

using tamsel::PropertyValue;

void appendKeyValue(std::string& out, std::string_view key, const PropertyValue& value) {
  out.append("{\"key\":");
  appendJsonString(out, key);
  out.append(",\"value\":");
  appendAnyValue(out, value);
  out.push_back('}');
}

// Keys are unique in a dictionary, but two invalid keys can become equal once their bad bytes
// are replaced; OTLP wants kvlist keys unique, so a later clash is left out.
bool keyClashesAfterReplacement(const std::vector<tamsel::PropertyDictionary::Entry>& entries,
                                std::size_t index) {
  std::string candidate;
  // Only a key that needed a replacement is compared with the earlier ones, so valid keys cost a
  // single pass. For example, "a" followed by byte FF and "a" followed by byte FE both come out as
  // "a" plus U+FFFD, and the second is dropped.
  if (!appendJsonString(candidate, entries[index].first)) return false;
  for (std::size_t k = 0; k < index; ++k) {
    std::string earlier;
    appendJsonString(earlier, entries[k].first);
    if (earlier == candidate) return true;
  }
  return false;
}

void appendKeyValueList(std::string& out, const tamsel::PropertyDictionary& dictionary) {
  out.push_back('[');
  bool first = true;
  const auto& entries = dictionary.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (keyClashesAfterReplacement(entries, i)) continue;
    // The comma depends on what was written, not on the index, so that a skipped entry leaves no
    // stray comma.
    if (!first) out.push_back(',');
    first = false;
    appendKeyValue(out, entries[i].first, *entries[i].second);
  }
  out.push_back(']');
}

void appendIntValue(std::string& out, int64_t value) {
  out.append("{\"intValue\":");
  appendQuotedInteger(out, value);
  out.push_back('}');
}

}  // namespace

void appendAnyValue(std::string& out, const PropertyValue& value) {
  using Kind = PropertyValue::Kind;
  switch (value.kind()) {
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
    case Kind::I32:
    case Kind::I64:
      // All integer kinds share one signed 64-bit form, which holds even the largest U32,
      // 4294967295.
      appendIntValue(out, *value.integerValue());
      return;
    case Kind::Bool:
      out.append(*value.boolValue() ? "{\"boolValue\":true}" : "{\"boolValue\":false}");
      return;
    case Kind::Float:
      out.append("{\"doubleValue\":");
      // Narrowed back to float so that its own shortest form is written; as a double, 0.1f would
      // come out as 0.10000000149011612.
      appendJsonFloat(out, static_cast<float>(*value.doubleValue()));
      out.push_back('}');
      return;
    case Kind::Double:
      out.append("{\"doubleValue\":");
      appendJsonDouble(out, *value.doubleValue());
      out.push_back('}');
      return;
    case Kind::String:
      out.append("{\"stringValue\":");
      appendJsonString(out, *value.stringValue());
      out.push_back('}');
      return;
    case Kind::Array: {
      out.append("{\"arrayValue\":{\"values\":[");
      bool first = true;
      for (const auto& element : *value.arrayValue()) {
        if (!first) out.push_back(',');
        first = false;
        appendAnyValue(out, *element);
      }
      out.append("]}}");
      return;
    }
    case Kind::Dictionary:
      out.append("{\"kvlistValue\":{\"values\":");
      appendKeyValueList(out, *value.dictionaryValue());
      out.append("}}");
      return;
  }
  // A kind without a case becomes an empty value, which keeps the line valid JSON.
  out.append("{}");
}

std::string linePrefix(const std::vector<Attribute>& resourceAttributes) {
  std::string out = "{\"resourceLogs\":[{\"resource\":{\"attributes\":[";
  bool first = true;
  for (const auto& [key, value] : resourceAttributes) {
    // Absent values are dropped here, so callers can add optional attributes without checking them
    // first.
    if (!value) continue;
    if (!first) out.push_back(',');
    first = false;
    appendKeyValue(out, key, *value);
  }
  out.append("]},\"scopeLogs\":[{\"scope\":{\"name\":");
  appendJsonString(out, kScopeName);
  out.append(",\"version\":");
  appendJsonString(out, HALVANE_VERSION_STRING);
  out.append("},");
  // Ends inside the open record list; the result is not valid JSON until a record and the suffix
  // follow.
  out.append(kRecordsOpening);
  return out;
}

void appendLogRecord(std::string& out, const MessageRecord& record) {
  out.append("{\"timeUnixNano\":");
  appendQuotedUnsigned(out, record.timeUnixNano);
  out.append(",\"observedTimeUnixNano\":");
  appendQuotedUnsigned(out, record.timeUnixNano);
  // 9 is INFO in OTLP's severity numbers.
  out.append(",\"severityNumber\":9,\"severityText\":\"INFO\",\"eventName\":\"halvane.message.");
  // Five digits are enough for a 16-bit number, at most 65535. Category 12 and type 3 give the
  // event name "halvane.message.12.3".
  char buffer[8];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, record.category).ptr);
  out.push_back('.');
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, record.type).ptr);
  out.append("\",\"attributes\":[{\"key\":\"halvane.category\",\"value\":");
  appendIntValue(out, record.category);
  out.append("},{\"key\":\"halvane.type\",\"value\":");
  appendIntValue(out, record.type);
  out.append("},{\"key\":\"halvane.sequence\",\"value\":");
  // OTLP's intValue is signed, hence the cast of the unsigned sequence.
  appendIntValue(out, static_cast<int64_t>(record.sequence));
  out.push_back('}');
  out.push_back(']');
  // A null payload leaves the body out altogether, while an empty dictionary still writes a body
  // with an empty list.
  if (record.payload != nullptr) {
    out.append(",\"body\":{\"kvlistValue\":{\"values\":");
    appendKeyValueList(out, *record.payload);
    out.append("}}");
  }
  out.push_back('}');
}

}  // namespace halvane
