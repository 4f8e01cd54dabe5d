/*
 * Traces an exception caught at the plugin boundary and lets nothing escape in turn.
 */
#include "reporting/ServiceBoundary.h"

#include "trace/Emit.h"

namespace tamsel::reporting {

void traceServiceThrew(const char* operation, const std::exception* thrown) noexcept {
  const char* what = "unknown exception";
  try {
    // what() may be the plugin's own override, so it can throw too; the default text then stands.
    if (thrown != nullptr && thrown->what() != nullptr) what = thrown->what();
  } catch (...) {
  }
  TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                       "%s: the reporting service threw (%s); taken as a refusal.", operation, what);
}

}  // namespace tamsel::reporting
