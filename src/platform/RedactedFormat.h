// printf formatting for logs other users may read: string arguments are replaced by "<private>"
// unless private data is shown, and the text is bounded.
#ifndef TAMSEL_PLATFORM_REDACTEDFORMAT_H
#define TAMSEL_PLATFORM_REDACTEDFORMAT_H

#include <cstdarg>
#include <cstddef>
#include <string>

namespace tamsel::platform {

inline constexpr const char* kPrivateText = "<private>";

// Appends the formatted text to `out`, at most `maxBytes` of it (the rest is cut), in the POSIX
// locale. Every argument is read with its conversion's type, including length modifiers and star
// widths and precisions; numbered arguments are honoured. A string argument (%s, %ls) is written
// as kPrivateText unless `showPrivate`, and then with its width and precision.
//
// False, with `out` undefined, when the format is invalid (see common/PrintfFormat.h), holds a
// %n, or a conversion fails (a wide character the POSIX locale cannot encode). Any thread; only
// std::bad_alloc escapes.
bool appendRedacted(std::string& out, std::size_t maxBytes, const char* format, va_list args, bool showPrivate)
    __attribute__((format(printf, 3, 0)));

}  // namespace tamsel::platform

#endif
