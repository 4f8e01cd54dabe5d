// The switches of the system-log, console-log and metrics-bridge sinks, the console-function
// redirection and the session-logging flag.
#include "trace/SinkSettings.h"

#include "platform/ConsoleLog.h"
#include "platform/SystemLog.h"
#include "trace/Emit.h"
#include "trace/TraceState.h"

#include <tamsel/trace/YxLog.h>

#include <atomic>
#include <mutex>
#include <string>

using namespace tamsel::trace;

namespace {

// The switch and the console function's output change together.
std::mutex gMonitorYxLogMutex;
bool gQzTraceMonitorYxLog = false;
std::atomic<bool> gQzTraceSessionLoggingEnabled{false};

constexpr uint32_t kAllSeverities = UINT32_MAX;
constexpr int kConsoleFunctionSinkLevel = 4;


void openSystemLogClient() {
  std::unique_ptr<tamsel::platform::SystemLogClient> client =
      tamsel::platform::systemLogOpen(nullptr, kLibraryIdentifier, kAllSeverities, -1);
  if (!client) {
    settings().useBrolt.store(false);
    TAMSEL_EMIT(kLevelError, kFileBase, "CALL TO brolt_open() FAILED.");
    return;
  }
  client->setFilterMask(kAllSeverities);
  tamsel::platform::SystemLogClient* expected = nullptr;
  if (settings().broltClient.compare_exchange_strong(expected, client.get(), std::memory_order_acq_rel)) {
    // Process-wide: the client stays open for the life of the process.
    tamsel::platform::SystemLogClient* installed = client.release();
    TAMSEL_EMIT(kLevelInfo, kFileBase, "Initialized Brolt, gQzTraceBroltClient = %p", static_cast<void*>(installed));
    return;
  }
  client.reset();
  TAMSEL_EMIT(kLevelDebug, kFileBase, "KelvoCompareAndSwapPtrBarrier failed (not an error)");
}

}  // namespace

namespace tamsel::trace {

void QzTraceSetBroltUseStdErr(bool on) {
  if (!settings().useBrolt.load()) return;
  if (platform::SystemLogClient* client = settings().broltClient.load(std::memory_order_acquire)) {
    client->setStandardErrorMirror(on);
  }
}

void QzTraceYxLogCString(const char* bytes, uint32_t length, bool /*banner*/) {
  try {
    const std::string text(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length);
    QzTraceOSLogHandle* log = osLog();
    if (QzTraceOSLogTypeEnabled(log, kQzTraceOSLogTypeDefault)) {
      QzTraceOSLogWrite(log, kQzTraceOSLogTypeDefault, "%s", text.c_str());
    }
    if (globalLevel() < kQzTraceLevelWarning) {
      platform::consoleLogWrite(kConsoleFunctionSinkLevel, text);
    } else {
      QzTracePrint_(kQzTraceLevelWarning, "YxLog", nullptr, 0, "%s", text.c_str());
    }
  } catch (...) {
  }
}

}  // namespace tamsel::trace

extern "C" void QzTraceSetUseBrolt(bool on) {
  ensureStarted();
  settings().useBrolt.store(on);
  if (on && settings().broltClient.load(std::memory_order_acquire) == nullptr) openSystemLogClient();
  traceSwitchChange(__LINE__, "gQzTraceUseBrolt", settings().useBrolt.load());
}

extern "C" bool QzTraceGetUseBrolt(void) { return settings().useBrolt.load(); }

extern "C" void QzTraceSetUseZqLog(bool on) {
  ensureStarted();
  settings().useZqLog.store(on);
  traceSwitchChange(__LINE__, kUseZqLogVariable, on);
}

extern "C" bool QzTraceGetUseZqLog(void) { return settings().useZqLog.load(); }

extern "C" void QzTraceSetUseFenwarLogging(bool on) {
  ensureStarted();
  settings().useFenwarLogging.store(on);
  traceSwitchChange(__LINE__, "gQzTraceUseFenwarLogging", on);
}

extern "C" void QzTraceSetMonitorYxLog(bool on) {
  const std::lock_guard lock(gMonitorYxLogMutex);
  if (gQzTraceMonitorYxLog == on) return;
  gQzTraceMonitorYxLog = on;
  // Off restores the console function's own output (a null output function).
  YxLogSetOutputFunction(on ? QzTraceYxLogCString : nullptr);
}

extern "C" void QzTraceSetSessionLogging(bool on) {
  ensureStarted();
  gQzTraceSessionLoggingEnabled.store(on);
}

extern "C" bool QzTraceGetSessionLogging(void) { return gQzTraceSessionLoggingEnabled.load(); }
