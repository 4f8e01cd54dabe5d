#include "aggregation/PayloadValues.h"

#include <cmath>
#include <limits>

namespace tamsel::aggregation {

uint32_t integerLow32(const PropertyValue* value) noexcept {
  if (!value) return 0;
  return static_cast<uint32_t>(value->integerValue().value_or(0));
}

double doubleOf(const PropertyValue* value) noexcept {
  return value ? value->doubleValue().value_or(0.0) : 0.0;
}

float floatOf(const PropertyValue* value) noexcept {
  const double number = doubleOf(value);
  // Narrowing a finite double beyond the float range is undefined; it saturates to an infinity.
  constexpr double kLargest = std::numeric_limits<float>::max();
  if (number > kLargest) return std::numeric_limits<float>::infinity();
  if (number < -kLargest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(number);
}

bool boolOf(const PropertyValue* value) noexcept {
  return value ? value->boolValue().value_or(false) : false;
}

const PropertyValue* entryOf(const PropertyDictionary* payload, std::string_view key) noexcept {
  return payload ? payload->find(key) : nullptr;
}

std::optional<std::string_view> textOf(const PropertyDictionary* payload,
                                       std::string_view key) noexcept {
  const PropertyValue* value = entryOf(payload, key);
  const std::string* text = value ? value->stringValue() : nullptr;
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace tamsel::aggregation
