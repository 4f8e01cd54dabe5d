#include "trace/LineBuilder.h"

#include "common/JsonEscape.h"
#include "common/Utf8.h"

namespace tamsel::trace {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

LineBuilder& LineBuilder::jsonEscaped(std::string_view piece) {
  for (std::size_t at = 0; at < piece.size();) {
    if (static_cast<unsigned char>(piece[at]) < 0x80) {
      appendJsonEscapedByte(out_, piece[at++]);
      continue;
    }
    std::size_t subpart = 0;
    const std::size_t sequence = wellFormedUtf8Length(piece, at, &subpart);
    if (sequence != 0) {
      out_.append(piece.substr(at, sequence));
      at += sequence;
    } else {
      out_.append(kReplacementCharacter);
      at += subpart;
    }
  }
  return *this;
}

}  // namespace tamsel::trace
