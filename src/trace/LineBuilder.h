// Builds record texts on the trace queue without printf: numbers are written with to_chars, which
// never depends on the locale.
#ifndef TAMSEL_TRACE_LINEBUILDER_H
#define TAMSEL_TRACE_LINEBUILDER_H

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

  LineBuilder& number(int64_t value) { return digits(value, 0); }
  LineBuilder& unsignedNumber(uint64_t value) { return digits(value, 0); }
  // Zero-padded to at least `width` digits, as "%0Nd" for a non-negative value.
  LineBuilder& padded(uint64_t value, int width) { return digits(value, width); }

  // "%02d:%02d:%02d.%06d" of a reading's local time.
  LineBuilder& clock(const ClockText& time) { return text(time.text()); }

  // A JSON string body: backslash, double quote and every byte below 0x20 escaped, so no text
  // can break a record's framing; every other byte is written unchanged.
  LineBuilder& jsonEscaped(std::string_view piece);

 private:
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
