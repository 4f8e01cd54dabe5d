#include "trace/TraceTesting.h"

#include "platform/SystemLog.h"
#include "trace/TraceState.h"

namespace tamsel::testing {

void setTraceConsoleSink(bool on) { trace::settings().useZqLog.store(on); }

void setTraceSystemLogSink(bool on) {
  trace::Settings& settings = trace::settings();
  if (on && settings.broltClient.load() == nullptr) {
    // Process-wide, as the real client is.
    settings.broltClient.store(platform::systemLogOpen(trace::kLibraryIdentifier, trace::kLibraryIdentifier, 0xFF, -1).release());
  }
  settings.useBrolt.store(on);
}

void setTraceFenwarLogging(bool on) { trace::settings().useFenwarLogging.store(on); }

}  // namespace tamsel::testing
