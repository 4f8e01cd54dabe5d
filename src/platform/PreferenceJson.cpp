#include "platform/PreferenceJson.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamsel::platform {
namespace {

using Object = PreferenceJson::object_t;
using Members = Object::Container;

// Builds the value from the parser's events (nlohmann's SAX interface).
class OrderedBuilder {
 public:
  using number_integer_t = PreferenceJson::number_integer_t;
  using number_unsigned_t = PreferenceJson::number_unsigned_t;
  using number_float_t = PreferenceJson::number_float_t;
  using string_t = PreferenceJson::string_t;
  using binary_t = PreferenceJson::binary_t;

  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool value) { return place(value) != nullptr; }
  bool number_integer(number_integer_t value) { return place(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return place(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return place(value) != nullptr; }
  bool string(string_t& value) { return place(std::move(value)) != nullptr; }
  bool binary(binary_t&) { return false; }  // not in JSON text
  bool start_object(std::size_t) { return open(PreferenceJson::object()); }
  bool start_array(std::size_t) { return open(PreferenceJson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  explicit OrderedBuilder(RepeatedTopLevelKeys repeated) : repeated_(repeated) {}

  PreferenceJson take() { return std::move(root_); }

 private:
  // Objects this small are searched member by member; larger ones get an index.
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    PreferenceJson* value;
    std::unordered_map<std::string, std::size_t> index;  // member name to position, once indexed
  };

  bool open(PreferenceJson&& container) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxPreferenceDepth)) return false;
    PreferenceJson* placed = place(std::move(container));
    if (placed == nullptr) return false;
    stack_.push_back(Open{placed, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  PreferenceJson* place(PreferenceJson&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Open& open = stack_.back();
    if (open.value->is_array()) {
      auto& elements = open.value->get_ref<PreferenceJson::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    Members& members = open.value->get_ref<Object&>();
    if (stack_.size() == 1 && repeated_ == RepeatedTopLevelKeys::Kept) {
      members.emplace_back(key_, std::move(value));
      return &members.back().second;
    }
    if (std::optional<std::size_t> at = find(open, members)) {
      members[*at].second = std::move(value);
      return &members[*at].second;
    }
    if (!open.index.empty() || members.size() + 1 == kIndexFrom) {
      if (open.index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) open.index.emplace(members[i].first, i);
      }
      open.index.emplace(key_, members.size());
    }
    members.emplace_back(key_, std::move(value));
    return &members.back().second;
  }

  std::optional<std::size_t> find(const Open& open, const Members& members) const {
    if (!open.index.empty()) {
      auto found = open.index.find(key_);
      return found == open.index.end() ? std::nullopt : std::optional(found->second);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == key_) return i;
    }
    return std::nullopt;
  }

  const RepeatedTopLevelKeys repeated_;
  PreferenceJson root_;
  std::vector<Open> stack_;
  std::string key_;
};

}  // namespace

std::optional<PreferenceJson> parsePreferenceJson(std::string_view text, RepeatedTopLevelKeys repeated) {
  OrderedBuilder builder(repeated);
  if (!PreferenceJson::sax_parse(text, &builder)) return std::nullopt;
  return builder.take();
}

PropertyValueRef preferenceValueFromJson(const PreferenceJson& json) {
  switch (json.type()) {
    case PreferenceJson::value_t::boolean:
      return PropertyValue::boolean(json.get<bool>());
    case PreferenceJson::value_t::number_integer:
      return PropertyValue::i64(json.get<int64_t>());
    case PreferenceJson::value_t::number_unsigned: {
      auto value = json.get<uint64_t>();
      if (value <= static_cast<uint64_t>(INT64_MAX)) return PropertyValue::i64(static_cast<int64_t>(value));
      return PropertyValue::f64(static_cast<double>(value));
    }
    case PreferenceJson::value_t::number_float:
      return PropertyValue::f64(json.get<double>());
    case PreferenceJson::value_t::string:
      return PropertyValue::string(json.get<std::string>());
    case PreferenceJson::value_t::array: {
      PropertyArray values;
      for (const PreferenceJson& element : json) {
        if (PropertyValueRef value = preferenceValueFromJson(element)) values.push_back(std::move(value));
      }
      return PropertyValue::array(std::move(values));
    }
    case PreferenceJson::value_t::object: {
      std::vector<PropertyDictionary::Entry> entries;
      for (const auto& [key, member] : json.items()) {
        if (PropertyValueRef value = preferenceValueFromJson(member)) entries.emplace_back(key, std::move(value));
      }
      return PropertyValue::dictionary(PropertyDictionary::make(std::move(entries)));
    }
    default:  // null, binary, discarded
      return nullptr;
  }
}

bool preferenceJsonFromValue(const PropertyValue& value, PreferenceJson& out, int depth) {
  switch (value.kind()) {
    case PropertyValue::Kind::Bool:
      out = value.boolValue().value_or(false);
      return true;
    case PropertyValue::Kind::U8:
    case PropertyValue::Kind::U16:
    case PropertyValue::Kind::U32:
    case PropertyValue::Kind::I32:
    case PropertyValue::Kind::I64:
      out = value.integerValue().value_or(0);
      return true;
    case PropertyValue::Kind::Float:
    case PropertyValue::Kind::Double: {
      double number = value.doubleValue().value_or(0.0);
      if (!std::isfinite(number)) return false;  // JSON has no spelling for them
      out = number;
      return true;
    }
    case PropertyValue::Kind::String:
      out = *value.stringValue();
      return true;
    case PropertyValue::Kind::Array: {
      if (depth >= kMaxPreferenceDepth) return false;
      out = PreferenceJson::array();
      for (const PropertyValueRef& element : *value.arrayValue()) {
        PreferenceJson encoded;
        if (element == nullptr || !preferenceJsonFromValue(*element, encoded, depth + 1)) return false;
        out.push_back(std::move(encoded));
      }
      return true;
    }
    case PropertyValue::Kind::Dictionary: {
      if (depth >= kMaxPreferenceDepth) return false;
      out = PreferenceJson::object();
      for (const auto& [key, member] : *value.dictionaryValue()) {
        PreferenceJson encoded;
        if (member == nullptr || !preferenceJsonFromValue(*member, encoded, depth + 1)) return false;
        out[key] = std::move(encoded);
      }
      return true;
    }
  }
  return false;
}

}  // namespace tamsel::platform
