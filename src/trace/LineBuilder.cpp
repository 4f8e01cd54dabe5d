#include "trace/LineBuilder.h"

namespace tamsel::trace {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

struct ByteRange {
  unsigned char low;
  unsigned char high;
};

// The UTF-8 sequence that begins at `at` (a byte of 0x80 or more): its length when it is well
// formed, else minus the length of its maximal ill-formed prefix (at least 1), which one U+FFFD
// replaces, as Unicode recommends.
int sequenceAt(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  ByteRange second{0x80, 0xBF};
  int length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second = {0xA0, 0xBF};
    if (lead == 0xED) second = {0x80, 0x9F};  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second = {0x90, 0xBF};
    if (lead == 0xF4) second = {0x80, 0x8F};  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    if (index >= text.size()) return -i;
    const auto byte = static_cast<unsigned char>(text[index]);
    const ByteRange range = i == 1 ? second : ByteRange{0x80, 0xBF};
    if (byte < range.low || byte > range.high) return -i;
  }
  return length;
}

}  // namespace

LineBuilder& LineBuilder::jsonEscaped(std::string_view piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t at = 0; at < piece.size();) {
    const char c = piece[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const int sequence = sequenceAt(piece, at);
      if (sequence > 0) {
        out_.append(piece.substr(at, static_cast<std::size_t>(sequence)));
        at += static_cast<std::size_t>(sequence);
      } else {
        out_.append(kReplacementCharacter);
        at += static_cast<std::size_t>(-sequence);
      }
      continue;
    }
    ++at;
    switch (c) {
      case '\\': out_.append("\\\\"); break;
      case '"': out_.append("\\\""); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '\t': out_.append("\\t"); break;
      case '\b': out_.append("\\b"); break;
      case '\f': out_.append("\\f"); break;
      default:
        if (byte < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
          out_.append(escape, sizeof escape);
        } else {
          out_.push_back(c);
        }
    }
  }
  return *this;
}

}  // namespace tamsel::trace
