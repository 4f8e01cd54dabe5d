// Test seams of the trace: switch the sinks whose setters arrive with their real backends.
#ifndef TAMSEL_TRACE_TRACETESTING_H
#define TAMSEL_TRACE_TRACETESTING_H

#include <tamsel/common/Export.h>

namespace tamsel::testing {

TAMSEL_EXPORT void setTraceConsoleSink(bool on);
// On: opens a system-log client (through the platform layer, so its seam captures what is sent)
// and switches the sink on; off switches it off and keeps the client.
TAMSEL_EXPORT void setTraceSystemLogSink(bool on);
TAMSEL_EXPORT void setTraceFenwarLogging(bool on);

}  // namespace tamsel::testing

#endif
