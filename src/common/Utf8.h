// Text from bytes that should be UTF-8 but may not be: every value the library builds from a
// caller's or the system's bytes goes through here, so that a reader never meets a malformed
// string and no message is dropped for one.
#ifndef TAMSEL_COMMON_UTF8_H
#define TAMSEL_COMMON_UTF8_H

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

}  // namespace tamsel

#endif
