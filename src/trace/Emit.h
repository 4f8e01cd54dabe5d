// The library's own diagnostics: every message of every subsystem goes through emit(), which
// writes it to the unified log and to the trace as one rule decides.
#ifndef TAMSEL_TRACE_EMIT_H
#define TAMSEL_TRACE_EMIT_H

#include <cstdarg>
#include <cstdint>

namespace tamsel::trace {

// File labels passed with every diagnostic. They are macros so that a "label:line: " prefix can
// be joined to the format at compile time: a prefix passed as a %s argument would be shown as
// private in the unified log.
#define TAMSEL_FILE_BASE "Base"
#define TAMSEL_FILE_AGGREGATORKX "AggregatorKx"
#define TAMSEL_FILE_REPORTINGKX "ReportingKx"
#define TAMSEL_FILE_REPORTINGZEB "ReportingZeb"
#define TAMSEL_FILE_TIMINGCOLLECTION "TimingCollection"
#define TAMSEL_FILE_ZEBSLINKINGSINGLETON "ZebsLinkingSingleton"
#define TAMSEL_FILE_WEXASTUB "WexaStub"

inline constexpr const char* kFileBase = TAMSEL_FILE_BASE;
inline constexpr const char* kFileAggregatorKx = TAMSEL_FILE_AGGREGATORKX;
inline constexpr const char* kFileReportingKx = TAMSEL_FILE_REPORTINGKX;
inline constexpr const char* kFileReportingZeb = TAMSEL_FILE_REPORTINGZEB;
inline constexpr const char* kFileTimingCollection = TAMSEL_FILE_TIMINGCOLLECTION;
inline constexpr const char* kFileZebsLinkingSingleton = TAMSEL_FILE_ZEBSLINKINGSINGLETON;
inline constexpr const char* kFileWexaStub = TAMSEL_FILE_WEXASTUB;

// Levels the library's diagnostics use.
inline constexpr uint32_t kLevelError = 3;
inline constexpr uint32_t kLevelWarning = 5;
inline constexpr uint32_t kLevelNotice = 6;
inline constexpr uint32_t kLevelInfo = 7;
inline constexpr uint32_t kLevelDebug = 8;

// Emits a diagnostic of the given level: first to the unified log (with the "[TamselTrace][LEVEL] "
// prefix, string arguments private) when the global level and the log allow it, then to the trace
// with module "TamselTrace" when the global level is at least `level` or the module filter is on.
// Any thread; never throws.
void emit(uint32_t level, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void emitv(uint32_t level, const char* file, int32_t line, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

}  // namespace tamsel::trace

// A diagnostic from the current line: TAMSEL_EMIT(kLevelError, kFileReportingKx, "...", ...).
#define TAMSEL_EMIT(level, file, ...) ::tamsel::trace::emit((level), (file), __LINE__, __VA_ARGS__)

// A diagnostic whose text begins with the "label:line: " prefix, built from the same two values;
// `file_literal` is one of the TAMSEL_FILE_ macros.
#define TAMSEL_EMIT_PREFIXED(level, file_literal, format, ...)                             \
  ::tamsel::trace::emit((level), file_literal, __LINE__, file_literal ":%d: " format, __LINE__ \
                        __VA_OPT__(,) __VA_ARGS__)

#endif
