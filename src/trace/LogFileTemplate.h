// Log-file templates: a path that is also a printf format, expanded with the eight values a log
// file's name is made of. A template comes from the environment or the preferences, so it is
// parsed before it is formatted: it can never read a value that was not passed, read a value as
// another type, or write through %n.
//
// Any thread; the functions allocate (only std::bad_alloc escapes) and never read past their
// input. Exported for the project's tests and fuzz targets; this header is not installed.
#ifndef TAMSEL_TRACE_LOGFILETEMPLATE_H
#define TAMSEL_TRACE_LOGFILETEMPLATE_H

#include <tamsel/common/Export.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::trace {

// The longest log-file name; longer expansions are cut.
inline constexpr std::size_t kLogFileNameMax = 2047;

// The values a template is expanded with, in this order: program name (text), process id, year,
// month (1 to 12), day, hour, minute (numbers), then the text "qzt".
struct LogFileNameValues {
  std::string programName;
  int processId = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};
inline constexpr const char* kLogFileNameSuffix = "qzt";

// The template with a leading "~/" replaced: `home` (null reads as empty) cut at 2047 bytes,
// then the template from its "/", all cut at 2047 bytes. Any other template is returned as it is
// ("~other/x" included).
TAMSEL_EXPORT std::string expandHomeInTemplate(std::string_view templ, const char* home);

// True when the template may name a log file: literal text, "%%" and conversions that take, in
// order, the first values of the eight (all of them, some or none). A text takes %s; a number
// takes d, i, o, u, x or X, without a length modifier or with hh or h. Flags, widths and
// precisions up to 2047 are allowed; `*`, numbered ("%1$s") and every other conversion are not.
TAMSEL_EXPORT bool logFileTemplateIsSafe(std::string_view templ);

// Why a template is not safe, as a sentence fragment that names the refused conversion and what
// would be accepted there ("conversion 2 \"%f\" cannot take the process id (a number: ...)");
// empty when it is safe.
TAMSEL_EXPORT std::string logFileTemplateRefusal(std::string_view templ);

// The log file's name: the template formatted with exactly the eight values, in the POSIX
// locale, cut at 2047 bytes. nullopt when the template is not safe. A NUL byte ends the template.
TAMSEL_EXPORT std::optional<std::string> expandLogFileTemplate(std::string_view templ,
                                                               const LogFileNameValues& values);

}  // namespace tamsel::trace

#endif
