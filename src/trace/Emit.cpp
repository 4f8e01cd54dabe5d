#include "trace/Emit.h"

#include "trace/TraceState.h"

#include <string>

namespace tamsel::trace {
namespace {

struct UnifiedLogRoute {
  uint32_t threshold;  // the global level at which the unified log takes the diagnostic
  QzTraceOSLogType type;
};

UnifiedLogRoute unifiedLogRoute(uint32_t level) noexcept {
  if (level <= kLevelError) return {kLevelError, kQzTraceOSLogTypeError};
  if (level < kLevelDebug) return {kLevelWarning, kQzTraceOSLogTypeDefault};
  return {kLevelDebug, kQzTraceOSLogTypeDebug};
}

// "[TamselTrace][%s] " joined to the format, with the level's name written in: the name is the
// library's own text, so it is not shown as a private argument.
std::string prefixedFormat(uint32_t level, const char* format) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "[TamselTrace][%s] ", QzTraceErrorLogLevelToCSTR(level));
  return std::string(prefix) + format;
}

}  // namespace

void emitv(uint32_t level, const char* file, int32_t line, const char* format, va_list args) {
  if (format == nullptr) return;
  const UnifiedLogRoute route = unifiedLogRoute(level);
  QzTraceOSLogHandle* log = osLog();
  if (diagnosticLevel() >= route.threshold && QzTraceOSLogTypeEnabled(log, route.type)) {
    try {
      va_list copy;
      va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      QzTraceOSLogWritev(log, route.type, prefixedFormat(level, format).c_str(), copy);
#pragma GCC diagnostic pop
      va_end(copy);
    } catch (...) {
    }
  }
  if (diagnosticLevel() >= level || moduleFilterEnabled()) diagnosticPrintv(level, file, line, format, args);
}

void emit(uint32_t level, const char* file, int32_t line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  emitv(level, file, line, format, args);
  va_end(args);
}

}  // namespace tamsel::trace
