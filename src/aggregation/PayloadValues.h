// Reading the entries of the messages an aggregator consumes. A payload may be absent; an absent
// entry, or one whose kind cannot give what is asked (a text where a number is expected),
// reads as 0, false or none.
#ifndef TAMSEL_AGGREGATION_PAYLOADVALUES_H
#define TAMSEL_AGGREGATION_PAYLOADVALUES_H

#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::aggregation {

// The low 32 bits of the value's integer value (signed 64-bit).
uint32_t integerLow32(const PropertyValue* value) noexcept;
double doubleOf(const PropertyValue* value) noexcept;
// The value's double value rounded to single precision; beyond its range it is an infinity of
// the same sign.
float floatOf(const PropertyValue* value) noexcept;
bool boolOf(const PropertyValue* value) noexcept;

// The same, looked up by key in a payload that may be null.
const PropertyValue* entryOf(const PropertyDictionary* payload, std::string_view key) noexcept;
inline uint32_t integerLow32(const PropertyDictionary* payload, std::string_view key) noexcept {
  return integerLow32(entryOf(payload, key));
}
inline bool boolOf(const PropertyDictionary* payload, std::string_view key) noexcept {
  return boolOf(entryOf(payload, key));
}
// The entry when it is a text, else none.
std::optional<std::string_view> textOf(const PropertyDictionary* payload,
                                       std::string_view key) noexcept;

}  // namespace tamsel::aggregation

#endif
