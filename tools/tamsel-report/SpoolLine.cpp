/*
 * Turns one line of text into a SpoolLine: the text is parsed into a JSON tree, and what the tool
 * needs is copied out of it. parseSpoolLine checks size, nesting and outer shape first, then reads
 * the resource through keyValueList and each log record through recordOf. Payload values go
 * through anyValue, which calls itself for arrays and keyValueList for nested maps. A value that
 * cannot be read is dropped quietly, while a missing session id, category or type refuses the
 * whole line with an error text.
 */
#include "SpoolLine.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tamsel::report {
namespace {

using nlohmann::json;

// An OTLP integer: a decimal string (what the service writes) or a JSON number.
template <class Integer>
std::optional<Integer> integerOf(const json& value) {
  // The JSON library counts unsigned numbers as integers too, so the signed case must exclude
  // them; a parsed literal lands here only when it is negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const int64_t number = value.get<int64_t>();
    if (std::is_unsigned_v<Integer> && number < 0) return std::nullopt;
    return static_cast<Integer>(number);
  }
  if (value.is_number_unsigned()) return static_cast<Integer>(value.get<uint64_t>());
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  Integer number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text has to be the number: "12x" stops before the end, an empty text or one too
  // large for Integer sets error, and each gives nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// A JSON number, or one of the three names for values that JSON numbers cannot express. Other
// strings, "1.5" included, give nullopt.
std::optional<double> doubleOf(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

PropertyDictionaryRef keyValueList(const json& values, int depth);

// An OTLP AnyValue; null for an empty or unknown one, and for values nested deeper than 64.
PropertyValueRef anyValue(const json& value, int depth) {
  // Depth starts at 1 in parseSpoolLine and recordOf and grows by one for each array or map, which
  // bounds the recursion between this function and keyValueList. A value at depth 65 is left out
  // by its container; the container itself stays.
  if (!value.is_object() || depth > 64) return nullptr;
  // The first member that has a usable type wins. One of the wrong type does not end the search,
  // it falls through to the next test.
  if (auto it = value.find("stringValue"); it != value.end() && it->is_string())
    return PropertyValue::string(it->get<std::string>());
  if (auto it = value.find("intValue"); it != value.end())
    if (auto number = integerOf<int64_t>(*it)) return PropertyValue::i64(*number);
  if (auto it = value.find("boolValue"); it != value.end() && it->is_boolean())
    return PropertyValue::boolean(it->get<bool>());
  if (auto it = value.find("doubleValue"); it != value.end())
    if (auto number = doubleOf(*it)) return PropertyValue::f64(*number);
  if (auto it = value.find("arrayValue"); it != value.end() && it->is_object()) {
    PropertyArray elements;
    // Unreadable elements are skipped without a placeholder, so three elements with a bad second
    // one become two and the third moves up. An arrayValue without "values" is an empty array, not
    // null.
    if (auto list = it->find("values"); list != it->end() && list->is_array())
      for (const json& element : *list)
        if (auto converted = anyValue(element, depth + 1)) elements.push_back(std::move(converted));
    return PropertyValue::array(std::move(elements));
  }
  if (auto it = value.find("kvlistValue"); it != value.end() && it->is_object()) {
    auto list = it->find("values");
    return PropertyValue::dictionary(keyValueList(list != it->end() ? *list : json::array(), depth + 1));
  }
  return nullptr;
}

// Keeps the entries in their order and skips those without a text key or a readable value.
// Anything but an array gives a dictionary without entries, which lets parseSpoolLine look for the
// session id even when the line has no attributes.
PropertyDictionaryRef keyValueList(const json& values, int depth) {
  std::vector<PropertyDictionary::Entry> entries;
  if (values.is_array()) {
    for (const json& entry : values) {
      if (!entry.is_object()) continue;
      auto key = entry.find("key");
      auto value = entry.find("value");
      if (key == entry.end() || !key->is_string() || value == entry.end()) continue;
      if (auto converted = anyValue(*value, depth)) entries.emplace_back(key->get<std::string>(), std::move(converted));
    }
  }
  return PropertyDictionary::make(std::move(entries));
}

// The member of that name, or null when there is none or the value is no object. The pointer leads
// into the parsed document and must not outlive it.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Builds one message from a log record. Category and type are required; a sequence number or time
// that is absent or unreadable stays 0, and attributes of other names are ignored.
std::optional<SpoolRecord> recordOf(const json& record, std::string& error) {
  SpoolRecord out;
  bool hasCategory = false;
  bool hasType = false;
  if (const json* attributes = member(record, "attributes"); attributes && attributes->is_array()) {
    for (const json& attribute : *attributes) {
      const json* key = member(attribute, "key");
      const json* value = member(attribute, "value");
      if (!key || !key->is_string() || !value) continue;
      const json* number = member(*value, "intValue");
      const auto integer = number ? integerOf<int64_t>(*number) : std::nullopt;
      if (!integer) continue;
      const auto& name = key->get_ref<const std::string&>();
      // The range is tested on the 64-bit value before it is narrowed: 65606 would otherwise
      // become 70 and pass for a segment report. An out-of-range number counts as absent and leads
      // to the error below.
      if (name == "halvane.category" && *integer >= 0 && *integer <= 0xffff) {
        out.category = static_cast<uint16_t>(*integer);
        hasCategory = true;
      } else if (name == "halvane.type" && *integer >= 0 && *integer <= 0xffff) {
        out.type = static_cast<uint16_t>(*integer);
        hasType = true;
      } else if (name == "halvane.sequence" && *integer >= 0) {
        out.sequence = static_cast<uint64_t>(*integer);
      }
    }
  }
  if (!hasCategory || !hasType) {
    error = "a log record without the attributes halvane.category and halvane.type (0 to 65535)";
    return std::nullopt;
  }
  if (const json* time = member(record, "timeUnixNano"))
    if (auto nano = integerOf<uint64_t>(*time)) out.timeUnixNano = *nano;
  if (const json* body = member(record, "body")) {
    const json* list = member(*body, "kvlistValue");
    const json* values = list ? member(*list, "values") : nullptr;
    // The payload stays null without a "values" member, while an empty list gives a dictionary
    // without entries.
    if (values) out.payload = keyValueList(*values, 1);
  }
  return out;
}

}  // namespace

// An id that is not a string, such as a number, is taken as its description, so that it still
// identifies the session. Empty means the resource has none, which parseSpoolLine refuses.
std::string sessionIdOf(const PropertyDictionary& resource) {
  const PropertyValue* id = resource.find("session.id");
  if (id == nullptr) return {};
  return id->stringValue() ? *id->stringValue() : id->description();
}

std::optional<SpoolLine> parseSpoolLine(std::string_view line, std::string& error) {
  if (line.size() > kMaxSpoolLineBytes) {
    error = "the line is longer than " + std::to_string(kMaxSpoolLineBytes) + " bytes";
    return std::nullopt;
  }
  // Depth limit: a hostile line of nested brackets must not exhaust the stack.
  bool tooDeep = false;
  // Returning false makes the parser drop the value instead of stopping with an error. The flag
  // therefore records the reason, and it is tested before the document is looked at.
  const json::parser_callback_t limitDepth = [&](int level, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      if (level > 200) tooDeep = true;
    }
    return !tooDeep;
  };
  // The last argument turns exceptions off: malformed text gives a discarded value, tested below.
  json document = json::parse(line.begin(), line.end(), limitDepth, false);
  if (tooDeep) {
    error = "the line nests deeper than 200 levels";
    return std::nullopt;
  }
  if (document.is_discarded() || !document.is_object()) {
    error = "the line is no JSON object";
    return std::nullopt;
  }
  const json* resourceLogs = member(document, "resourceLogs");
  // One line belongs to one session, so a second resource is refused rather than mixed in.
  if (!resourceLogs || !resourceLogs->is_array() || resourceLogs->size() != 1) {
    error = "the line is no OTLP LogsData with one resource (\"resourceLogs\")";
    return std::nullopt;
  }
  const json& logs = (*resourceLogs)[0];
  const json* resource = member(logs, "resource");
  const json* attributes = resource ? member(*resource, "attributes") : nullptr;
  SpoolLine out;
  out.resource = keyValueList(attributes ? *attributes : json::array(), 1);
  if (sessionIdOf(*out.resource).empty()) {
    error = "the line's resource has no session.id: not a reporting-service spool line";
    return std::nullopt;
  }
  if (const json* scopeLogs = member(logs, "scopeLogs"); scopeLogs && scopeLogs->is_array()) {
    // The records of all scopes are joined into one list in the order of the line.
    for (const json& scope : *scopeLogs) {
      const json* records = member(scope, "logRecords");
      if (!records || !records->is_array()) continue;
      for (const json& record : *records) {
        auto converted = recordOf(record, error);
        // A single bad record refuses the whole line; recordOf has already set the error.
        if (!converted) return std::nullopt;
        out.records.push_back(std::move(*converted));
      }
    }
  }
  // Callers take the first and last record of a parsed line without a test, so an empty list must
  // not get through.
  if (out.records.empty()) {
    error = "the line holds no log record";
    return std::nullopt;
  }
  return out;
}

}  // namespace tamsel::report
