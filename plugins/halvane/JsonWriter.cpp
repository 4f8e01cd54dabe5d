/*
 * Appends JSON strings and numbers to a caller's string, choosing forms that a ProtoJSON reader
 * takes back without loss. Strings are copied in runs, with escapes and UTF-8 repair handled only
 * where a run stops. Numbers go through std::to_chars, which ignores the locale and so never
 * writes a decimal comma.
 */
#include "JsonWriter.h"

#include "common/JsonEscape.h"

#include <charconv>
#include <cmath>

namespace halvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], or 0 (RFC 3629: no overlongs, no
// surrogates, nothing above U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  // char may be signed; without the cast, bytes from 0x80 up could compare as negative.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t left = text.size() - i;
  auto continuation = [&](std::size_t k) { return (byte(i + k) & 0xC0U) == 0x80U; };
  // C0 and C1 are missing because they could only begin overlong forms. The length is tested
  // first, so a sequence cut off by the end of the text is not read past it.
  if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (left < 3 || !continuation(1) || !continuation(2)) return 0;
    // E0 9F BF would be U+07FF, which fits in two bytes; ED A0 80 would be the surrogate U+D800.
    if (lead == 0xE0 && byte(i + 1) < 0xA0) return 0;
    if (lead == 0xED && byte(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
    // F0 8F BF BF would be U+FFFF, which fits in three bytes; F4 90 80 80 would be U+110000, past
    // the last code point.
    if (lead == 0xF0 && byte(i + 1) < 0x90) return 0;
    if (lead == 0xF4 && byte(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

bool appendJsonString(std::string& out, std::string_view text) {
  bool replaced = false;
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of plain ASCII are copied at once.
    std::size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        out.append(kReplacement);
        replaced = true;
        // Moves on by a single byte, so good text after a bad lead byte survives: E2 82 41 gives
        // two replacements and then "A".
        ++i;
      } else {
        out.append(text.data() + i, length);
        i += length;
      }
      continue;
    }
    tamsel::appendJsonEscapedByte(out, text[i]);
    ++i;
  }
  out.push_back('"');
  return replaced;
}

namespace {

template <class T>
void appendFloating(std::string& out, T value) {
  if (std::isnan(value)) {
    out.append("\"NaN\"");
  } else if (std::isinf(value)) {
    out.append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  } else {
    // The shortest form of a double takes at most 24 characters, so to_chars cannot run out of
    // room.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  }
}

template <class T>
void appendQuoted(std::string& out, T value) {
  // Both 64-bit extremes need 20 characters. The quotes protect values above 2^53, such as
  // 9007199254740993, from readers that hold numbers as doubles.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.push_back('"');
  out.append(buffer, result.ptr);
  out.push_back('"');
}

}  // namespace

void appendJsonDouble(std::string& out, double value) { appendFloating(out, value); }
void appendJsonFloat(std::string& out, float value) { appendFloating(out, value); }
void appendQuotedInteger(std::string& out, int64_t value) { appendQuoted(out, value); }
void appendQuotedUnsigned(std::string& out, uint64_t value) { appendQuoted(out, value); }

}  // namespace halvane
