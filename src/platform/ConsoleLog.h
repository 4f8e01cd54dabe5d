// The console log: one line of text at a severity of the syslog scale.
//
// Functions marked TAMSEL_EXPORT are reached by the project's tests and tools; this header is
// not installed.
#ifndef TAMSEL_PLATFORM_CONSOLELOG_H
#define TAMSEL_PLATFORM_CONSOLELOG_H

#include <tamsel/common/Export.h>

#include <string_view>

namespace tamsel::platform {

// The identifier the console log's lines carry.
inline constexpr const char* kConsoleLogIdentifier = "org.drevin.TamselTrace";

// Writes one line at `severity`, 0 (emergency) to 7 (debug) as in RFC 5424; values outside are
// clamped into that range. The line is written as text, never read as a format; it ends at an
// embedded NUL. On Linux this is syslog(3) with facility LOG_USER; the first call opens the
// process's syslog connection with the identifier above (syslog keeps one identifier per
// process). Any thread; never throws; errors are not reported.
TAMSEL_EXPORT void consoleLogWrite(int severity, std::string_view line) noexcept;

}  // namespace tamsel::platform

#endif
