// printf formatting in the POSIX locale, whatever locale the calling thread uses.
#ifndef TAMSEL_TRACE_POSIXFORMAT_H
#define TAMSEL_TRACE_POSIXFORMAT_H

#include <cstdarg>
#include <string>

namespace tamsel::trace {

// Formats into `out` (replacing its contents). False when the format fails; `out` is then
// unspecified.
bool formatPosix(std::string& out, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

}  // namespace tamsel::trace

#endif
