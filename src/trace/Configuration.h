// The trace configuration's sources: the environment first, then the preferences. Start-up and
// QzTraceReset read every setting through these functions.
//
// Every function may be called from any thread; none throws. The environment is read as it is:
// a concurrent setenv/putenv elsewhere in the process is the caller's race, as with getenv.
// Exported for the project's tests; this header is not installed.
#ifndef TAMSEL_TRACE_CONFIGURATION_H
#define TAMSEL_TRACE_CONFIGURATION_H

#include <tamsel/common/Export.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tamsel::trace {

// The value of a configuration key, or nullopt: the environment variable `name`; else the
// engine's preference domain; else, for names that do not begin with "QzTrace", the current
// application's domain. Each domain is searched in platform::kAppSearchOrder. A preference value
// of any kind becomes its textual description (PropertyValue::description: integers in decimal,
// booleans "1" or "0", floating point in the shortest exact form, arrays and dictionaries as a
// JSON-like listing). A null name gives nullopt.
TAMSEL_EXPORT std::optional<std::string> getenv_plus(const char* name) noexcept;

// Calls `callback` with every configuration key that begins with `prefix`, and its value:
// first each environment entry in environment order (byte comparison; an entry without "=" has
// an empty value), then each preference key of the engine's, the current application's and the
// any-application domain, each in the scopes of platform::kAppSearchOrder, in that order, whose
// getenv_plus finds a value. Keys present in several places are reported once for each, always
// with getenv_plus's value. An exception thrown by the callback ends the enumeration and is not
// passed on.
using ConfigurationCallback = std::function<void(const std::string& name, const std::string& value)>;
TAMSEL_EXPORT void iterate_env_plus(const char* prefix, const ConfigurationCallback& callback) noexcept;

// Reads a boolean at the start of `text`.
// - null text: false; *end untouched.
// - first character an ASCII digit: the number (base as strtol's 0) is not zero; *end is behind
//   the number.
// - else the first of "yes", "true", "t" (true) and "no", "false", "f" (false) that is a prefix
//   of text, case ignored; *end is behind it ("yesterday" is true with 3 characters read, "tru"
//   true with 1).
// - else false, errno EINVAL and *end == text.
// `end` may be null.
TAMSEL_EXPORT bool strtobool(const char* text, const char** end) noexcept;

// The text's boolean when strtobool recognises one (it reads at least one character); nullopt
// otherwise, the null text included.
TAMSEL_EXPORT std::optional<bool> recognisedBoolean(const char* text) noexcept;

// The legacy `errorLogLevel` mapping of a number by its highest set bit: 0 NONE, 1 ERROR, 2..3
// WARNING, 4..7 NOTICE, 8..15 INFO, 16 and above and every negative number DEBUG.
TAMSEL_EXPORT uint32_t legacyErrorLogLevelForNumber(int32_t number) noexcept;

// The level of an `errorLogLevel` text whose first character is an ASCII digit: the number (base
// as strtol's 0, cut to its low 32 bits as a signed number) mapped as above. nullopt for any
// other text, which is a level text (QzTraceErrorLogLevelFromCSTR), and for the null text.
TAMSEL_EXPORT std::optional<uint32_t> legacyErrorLogLevel(const char* text) noexcept;

}  // namespace tamsel::trace

#endif
