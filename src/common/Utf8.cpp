#include "common/Utf8.h"

#include <cstddef>
#include <cstdint>

namespace tamsel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `at` (Unicode's table of well-formed
// byte sequences), or 0 when it is ill-formed there; `*subpart` then gets the length of the
// maximal subpart to replace (at least 1).
std::size_t wellFormedLength(std::string_view bytes, std::size_t at, std::size_t* subpart) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  uint8_t secondLow = 0x80;
  uint8_t secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;   // overlong
    if (lead == 0xED) secondHigh = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;   // overlong
    if (lead == 0xF4) secondHigh = 0x8F;  // above U+10FFFF
  } else {
    *subpart = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::size_t index = at + i;
    const uint8_t low = i == 1 ? secondLow : 0x80;
    const uint8_t high = i == 1 ? secondHigh : 0xBF;
    if (index >= bytes.size() || byte(index) < low || byte(index) > high) {
      *subpart = i;
      return 0;
    }
  }
  return length;
}

}  // namespace

bool isUtf8(std::string_view bytes) noexcept {
  std::size_t subpart = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = wellFormedLength(bytes, at, &subpart);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string repairedUtf8(std::string_view bytes) {
  if (isUtf8(bytes)) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size() + 8);
  std::size_t subpart = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = wellFormedLength(bytes, at, &subpart);
    if (length == 0) {
      text += kReplacement;
      at += subpart;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace tamsel
