// Builds record texts on the trace queue without printf: numbers are written with to_chars, which
// never depends on the locale.
#ifndef TAMSEL_TRACE_LINEBUILDER_H
#define TAMSEL_TRACE_LINEBUILDER_H

#include "common/SmallCopy.h"
#include "trace/RecordTime.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsel::trace {

// A text that may be null, shown as printf's %s shows a null pointer.
inline const char* orNullText(const char* text) noexcept { return text == nullptr ? "(null)" : text; }

class LineBuilder {
 public:
  explicit LineBuilder(std::string& out) : out_(out) {}

  LineBuilder& text(std::string_view piece) {
    out_.append(piece);
    return *this;
  }

  // Several pieces with one growth of the line: a record's line is written without a check and a
  // call per piece.
  template <class... Pieces>
  LineBuilder& texts(const Pieces&... pieces) {
    return joined(viewOf(pieces)...);
  }

  LineBuilder& number(int64_t value) { return digits(value, 0); }
  LineBuilder& unsignedNumber(uint64_t value) { return digits(value, 0); }
  // Zero-padded to at least `width` digits, as "%0Nd" for a non-negative value.
  LineBuilder& padded(uint64_t value, int width) { return digits(value, width); }

  // "%02d:%02d:%02d.%06d" of a reading's local time.
  LineBuilder& clock(const ClockText& time) { return text(time.text()); }

  // A JSON string body: backslash, double quote and every byte below 0x20 escaped, so no text
  // can break a record's framing; each ill-formed UTF-8 sequence becomes U+FFFD, so every record
  // is valid JSON; every other byte is written unchanged.
  LineBuilder& jsonEscaped(std::string_view piece);

 private:
  // A literal's length is known without strlen.
  template <std::size_t N>
  static std::string_view viewOf(const char (&literal)[N]) noexcept {
    return {literal, N - 1};
  }
  static std::string_view viewOf(std::string_view piece) noexcept { return piece; }

  template <class... Views>
  LineBuilder& joined(Views... views) {
    const std::size_t at = out_.size();
    out_.resize(at + (views.size() + ...));
    char* to = out_.data() + at;
    ((to = copied(to, views)), ...);
    return *this;
  }

  static char* copied(char* to, std::string_view piece) noexcept {
    copySmall(to, piece.data(), piece.size());
    return to + piece.size();
  }

  template <class Int>
  LineBuilder& digits(Int value, int width) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto length = static_cast<int>(result.ptr - buffer);
    if (length < width) out_.append(static_cast<std::size_t>(width - length), '0');
    out_.append(buffer, result.ptr);
    return *this;
  }

  std::string& out_;
};

}  // namespace tamsel::trace

#endif
