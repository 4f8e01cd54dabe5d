// ASCII character tests and case folding of ASCII letters only: configuration words ("INFO",
// "json") and numbers must read the same in every locale (a Turkish locale folds 'i' and 'I'
// differently, and <cctype> follows the locale).
#ifndef TAMSEL_COMMON_ASCIICASE_H
#define TAMSEL_COMMON_ASCIICASE_H

#include <string>
#include <string_view>

namespace tamsel {

constexpr bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr char asciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// True when `prefix` begins `text`, ASCII case ignored.
constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

inline std::string asciiLowerCased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

}  // namespace tamsel

#endif
