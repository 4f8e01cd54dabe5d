#include "aggregation/DecimalText.h"
#include "common/AsciiCase.h"

namespace tamsel::aggregation {
namespace {

bool isSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}


}  // namespace

uint32_t leadingDecimalInteger(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Unsigned arithmetic wraps, so any number of digits gives the value modulo 2^32; a counter
  // written by KxHistogram::description (up to 4294967295) reads back exactly.
  uint32_t value = 0;
  for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  }
  return negative ? 0u - value : value;
}

}  // namespace tamsel::aggregation
