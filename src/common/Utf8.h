// Text from bytes that should be UTF-8 but may not be: every value the library builds from a
// caller's or the system's bytes goes through here, so that a reader never meets a malformed
// string and no message is dropped for one.
#ifndef TAMSEL_COMMON_UTF8_H
#define TAMSEL_COMMON_UTF8_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel {

// The bytes unchanged when they are well-formed UTF-8; otherwise each ill-formed sequence (a
// maximal subpart in Unicode's sense: the longest prefix of a well-formed sequence, or else one
// byte) is replaced by U+FFFD. Surrogates, overlong forms and values above U+10FFFF are
// ill-formed; NUL bytes are kept. Any thread; only allocation failure throws.
std::string repairedUtf8(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes) noexcept;

// The length of the well-formed sequence that starts at `at` (below the bytes' size; 1 for
// ASCII), or 0 when the bytes there are ill-formed; `*subpart` then gets the length of the
// maximal subpart that one U+FFFD replaces (at least 1). For writers that escape as they go.
std::size_t wellFormedUtf8Length(std::string_view bytes, std::size_t at, std::size_t* subpart) noexcept;

}  // namespace tamsel

#endif
