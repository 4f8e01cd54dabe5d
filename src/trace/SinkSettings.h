// Internal switches of the sinks, set by the configuration reader.
#ifndef TAMSEL_TRACE_SINKSETTINGS_H
#define TAMSEL_TRACE_SINKSETTINGS_H

#include <cstdint>

namespace tamsel::trace {

// The console-log switch as its variable records name it (its setter and the configuration).
inline constexpr const char* kUseZqLogVariable = "gQzTraceUseZqLog";

// While the system-log switch is on, adds (on) or removes standard error as a further
// destination of every system-log message; with the switch off it does nothing.
void QzTraceSetBroltUseStdErr(bool on);

// Receiver of the redirected console function: the bytes go to the unified log and to the
// trace (module "YxLog", level WARNING), or to the console log when the global level is below
// WARNING. `banner` is ignored.
void QzTraceYxLogCString(const char* bytes, uint32_t length, bool banner);

}  // namespace tamsel::trace

#endif
