// printf formatting of the common conversions without stdio: byte for byte what vsnprintf gives
// in the POSIX locale, several times faster on a short message.
//
// Formatted here: d i o u x X c s p, and f F e E g G of doubles, with the flags - + blank # 0,
// widths and precisions (written or *), and the length modifiers hh h l ll j z t. Anything else
// (numbered arguments, the ' flag, %n, %a, long doubles, wide characters and strings, # on a
// double, a precision on %c or %p, a flag other than - on %p, an invalid conversion, a width or
// precision above 65536, a double's precision above 100) is handed whole to vsnprintf in the
// POSIX locale. The conversions kept here read no locale, so either way the text is the POSIX one.
//
// Any thread; allocates nothing.
#ifndef TAMSEL_COMMON_PRINTFFORMATTER_H
#define TAMSEL_COMMON_PRINTFFORMATTER_H

#include <tamsel/common/Export.h>

#include <cstdarg>
#include <cstddef>

namespace tamsel {

// vsnprintf(buffer, size, format, args) in the POSIX locale: writes at most size - 1 bytes and a
// terminator (nothing when size is 0), returns the length of the whole text, or -1 when it fails.
// `format` is not null. `args` is left as vsnprintf leaves it: to be ended, not read again.
TAMSEL_EXPORT int formatPrintf(char* buffer, std::size_t size, const char* format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));

}  // namespace tamsel

#endif
