// Reading the leading decimal integer of a text, as histogram texts and report entries that
// arrive as texts are read.
#ifndef TAMSEL_AGGREGATION_DECIMALTEXT_H
#define TAMSEL_AGGREGATION_DECIMALTEXT_H

#include <cstdint>
#include <string_view>

namespace tamsel::aggregation {

// The leading decimal integer of text after optional white space (" \t\n\v\f\r") and an optional
// "+" or "-", modulo 2^32 (a minus sign negates modulo 2^32); 0 when no digit follows. Any other
// character ends the number. Never fails, whatever the length of the text.
uint32_t leadingDecimalInteger(std::string_view text) noexcept;

}  // namespace tamsel::aggregation

#endif
