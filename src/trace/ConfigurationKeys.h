// The configuration keys the trace reads, what each value means to it, and the check that tells
// a value the trace would misread (a misspelt level silences the whole trace) before it is stored.
// Any thread; the check allocates. Exported for the tools and tests; this header is not installed.
#ifndef TAMSEL_TRACE_CONFIGURATIONKEYS_H
#define TAMSEL_TRACE_CONFIGURATIONKEYS_H

#include <tamsel/common/Export.h>

#include <span>
#include <string>
#include <string_view>

namespace tamsel::trace {

inline constexpr const char* kKeyErrorLogLevel = "QzTraceErrorLogLevel";
inline constexpr const char* kKeyZebsErrorLogLevel = "ZebsErrorLogLevel";
inline constexpr const char* kKeyLegacyErrorLogLevel = "errorLogLevel";
// Followed by a module name, "_" standing for ".".
inline constexpr const char* kKeyModuleLevelPrefix = "QzTraceErrorLogLevel_";
inline constexpr const char* kKeyLogToFile = "QzTraceLogToFile";
inline constexpr const char* kKeyStreamOutputFormat = "QzTraceStreamOutputFormat";
inline constexpr const char* kKeyUseBrolt = "QzTraceUseBrolt";
inline constexpr const char* kKeyBroltUseStdErr = "QzTraceBroltUseStdErr";
inline constexpr const char* kKeyMonitorYxLog = "QzTraceMonitorYxLog";
inline constexpr const char* kKeyUseZqLog = "QzTraceUseZqLog";
inline constexpr const char* kKeySessionLogging = "QzTraceSessionLogging";
inline constexpr const char* kKeyShouldTrapOnDebugBreak = "QzTraceShouldTrapOnDebugBreak";
// The prefix of the keys read from the environment and the engine's domain only.
inline constexpr const char* kTraceKeyPrefix = "QzTrace";

// The value of QzTraceLogToFile names the default log file: empty, "-" or a whole boolean text
// that reads as true. Any other text is a template ("no" included).
TAMSEL_EXPORT bool logToFileMeansDefault(std::string_view value);

// What is wrong with storing `value` (a preference value's text, as the trace reads it) under
// `key`, as one sentence; empty when the trace reads it as meant, or when the key is none of the
// trace's. An unknown key beginning with "QzTrace" is a mistake too.
TAMSEL_EXPORT std::string configurationValueProblem(std::string_view key, std::string_view value);

// The trace's keys, for messages that list them.
TAMSEL_EXPORT std::span<const char* const> knownConfigurationKeys();

}  // namespace tamsel::trace

#endif
