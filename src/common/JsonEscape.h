// The one JSON string escape of the library: backslash, double quote and every byte below 0x20,
// the short forms where JSON has them; other bytes (UTF-8 included) are copied as they are.
#ifndef TAMSEL_COMMON_JSONESCAPE_H
#define TAMSEL_COMMON_JSONESCAPE_H

#include <string>
#include <string_view>

namespace tamsel {

// One byte: its escape, or the byte itself (a UTF-8 byte included) when JSON needs none.
inline void appendJsonEscapedByte(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\\': out.append("\\\\"); break;
    case '"': out.append("\\\""); break;
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\t': out.append("\\t"); break;
    case '\b': out.append("\\b"); break;
    case '\f': out.append("\\f"); break;
    default:
      if (byte < 0x20) {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escape, sizeof escape);
      } else {
        out.push_back(c);
      }
  }
}

inline void appendJsonEscaped(std::string& out, std::string_view text) {
  for (const char c : text) appendJsonEscapedByte(out, c);
}

}  // namespace tamsel

#endif
