// Start-up of the trace: the first entry point that finds the global level uninitialised runs it.
#include "trace/Emit.h"
#include "trace/TraceState.h"

#include "platform/UnifiedLog.h"

#include <atomic>
#include <sys/stat.h>

namespace tamsel::trace {
namespace {

constexpr const char* kLoggingStarted = "logging-started";

// Reads the configuration. Steps that read keys from the environment and the preferences come
// after the defaults, in their fixed order.
void QzTraceReset_() {
  QzTraceOSLogHandle* defaultLog = platform::unifiedLogDefaultHandle();
  if (osLog() == defaultLog) {
    std::atomic_ref<QzTraceOSLogHandle*>(gQzTraceOSLog)
        .store(platform::unifiedLogCreate(kConferenceIdentifier, kTraceModule), std::memory_order_release);
  }
  // Sequentially consistent stores: other threads see the defaults before the new level.
  settings().useZqLog.store(false, std::memory_order_seq_cst);
  settings().streamOutputFormat.store(0, std::memory_order_seq_cst);
  setGlobalLevel(QzTraceIsInternalOSInstalled() ? kQzTraceLevelInfo : kQzTraceLevelNotice);
}

}  // namespace

void QzTraceInit() {
  installDispatchQueue();
  QzTraceReset_();
  platform::unifiedLogActivity(kLoggingStarted);
  QzTraceCheckpoint_(kTraceModule, kFileBase, __LINE__, "%s", kLoggingStarted);
  const uint32_t level = globalLevel();
  TAMSEL_EMIT(kLevelNotice, kFileBase, "gQzTraceErrorLogLevel initialized to %s (%d)", QzTraceErrorLogLevelToCSTR(level),
              static_cast<int>(level));
}

}  // namespace tamsel::trace

extern "C" bool QzTraceIsInternalOSInstalled(void) {
  static const bool installed = [] {
    struct stat status {};
    return stat("/OstrelInternal", &status) == 0;
  }();
  return installed;
}
