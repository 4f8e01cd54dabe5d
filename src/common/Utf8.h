// Text from outside that must become a valid UTF-8 string.
#ifndef TAMSEL_COMMON_UTF8_H
#define TAMSEL_COMMON_UTF8_H

#include <string>
#include <string_view>

namespace tamsel {

// The bytes as valid UTF-8: each ill-formed sequence (a maximal subpart, as Unicode counts them)
// becomes U+FFFD; valid text is returned unchanged.
std::string repairedUtf8(std::string_view bytes);

}  // namespace tamsel

#endif
