// Reading and writing the entries of segment and call reports.
#ifndef TAMSEL_AGGREGATION_REPORTVALUES_H
#define TAMSEL_AGGREGATION_REPORTVALUES_H

#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::aggregation {

// A report number: value truncated toward zero, low 32 bits, as an unsigned 32-bit value.
PropertyValueRef reportNumber(double value);

// part / whole * scale in that order, or 0 when `defined` is false (an empty denominator).
inline double shareOf(double part, double whole, double scale, bool defined) noexcept {
  return defined ? part / whole * scale : 0.0;
}

// The entry under key read as a signed 32-bit integer: 0 when absent or neither a number nor a
// text; an integer keeps its low 32 bits; a floating-point number is truncated toward zero and
// keeps its low 32 bits; a text gives its leading decimal integer.
int32_t reportInteger(const PropertyDictionary& report, std::string_view key) noexcept;

// The entry under key when it is a text, else nullopt.
std::optional<std::string_view> reportText(const PropertyDictionary& report,
                                           std::string_view key) noexcept;

}  // namespace tamsel::aggregation

#endif
