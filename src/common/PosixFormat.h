// printf formatting in the POSIX locale, whatever locale the calling thread uses.
#ifndef TAMSEL_COMMON_POSIXFORMAT_H
#define TAMSEL_COMMON_POSIXFORMAT_H

#include <tamsel/common/Export.h>

#include <cstdarg>
#include <cstddef>
#include <string>

namespace tamsel {

// Storage for a formatted text of `length` bytes: room for length + 1, or null.
using FormatStorage = char* (*)(void* context, std::size_t length);

// Formats into storage from `storage(context, length)`, so the caller allocates exactly once.
// Returns that storage (NUL-terminated, `length` set), or null when the format fails or the
// storage cannot be had.
char* formatPosixInto(FormatStorage storage, void* context, std::size_t& length, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

// Formats into `out` (replacing its contents). False when the format fails.
TAMSEL_EXPORT bool formatPosix(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

}  // namespace tamsel

#endif
