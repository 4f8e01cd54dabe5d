// Case-insensitive comparison of ASCII letters only: configuration words ("INFO", "json") must
// compare the same in every locale (a Turkish locale folds 'i' and 'I' differently).
#ifndef TAMSEL_COMMON_ASCIICASE_H
#define TAMSEL_COMMON_ASCIICASE_H

#include <string_view>

namespace tamsel {

constexpr char asciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace tamsel

#endif
