#include "trace/LineBuilder.h"

#include "common/Utf8.h"

namespace tamsel::trace {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

LineBuilder& LineBuilder::jsonEscaped(std::string_view piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t at = 0; at < piece.size();) {
    const char c = piece[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      std::size_t subpart = 0;
      const std::size_t sequence = wellFormedUtf8Length(piece, at, &subpart);
      if (sequence != 0) {
        out_.append(piece.substr(at, sequence));
        at += sequence;
      } else {
        out_.append(kReplacementCharacter);
        at += subpart;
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
