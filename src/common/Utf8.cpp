#include "common/Utf8.h"

#include <cstdint>

namespace tamsel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence starting at `at`, or 0 with `bad` set to the length of
// the maximal ill-formed subpart there (at least 1), which one U+FFFD replaces.
std::size_t sequenceLength(std::string_view bytes, std::size_t at, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const bool fits = at + i < bytes.size() &&
                      (i == 1 ? (byte(at + i) >= low && byte(at + i) <= high)
                              : (byte(at + i) >= 0x80 && byte(at + i) <= 0xBF));
    if (!fits) {
      bad = i;  // the lead and the continuation bytes that fitted
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string repairedUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t bad = 1;
    const std::size_t length = sequenceLength(bytes, at, bad);
    if (length == 0) {
      text.append(kReplacement);
      at += bad;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

}  // namespace tamsel
