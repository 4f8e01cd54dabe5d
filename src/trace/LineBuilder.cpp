#include "trace/LineBuilder.h"

namespace tamsel::trace {

LineBuilder& LineBuilder::jsonEscaped(std::string_view piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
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
