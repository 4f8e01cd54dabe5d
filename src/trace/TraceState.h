// Process-wide trace settings. The exported globals are plain C variables so that clients can read
// them inline; inside the library every access goes through relaxed atomic references, which cost
// a plain load or store and keep concurrent readers and writers well defined.
#ifndef TAMSEL_TRACE_TRACESTATE_H
#define TAMSEL_TRACE_TRACESTATE_H

#include "trace/Emit.h"

#include <tamsel/common/SerialQueue.h>
#include <tamsel/trace/QzTrace.h>

#include <atomic>
#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace tamsel::platform {
class SystemLogClient;
}

namespace tamsel::trace {

// The module name of the library's own records.
inline constexpr const char* kTraceModule = "TamselTrace";
// The library's reverse-domain identifier: trace queue label, system-log sender.
inline constexpr const char* kLibraryIdentifier = "org.drevin.TamselTrace";
// The conferencing stack's identifier: the unified-log subsystem.
inline constexpr const char* kConferenceIdentifier = "org.drevin.conference";

inline uint32_t globalLevel() noexcept {
  return std::atomic_ref<uint32_t>(gQzTraceErrorLogLevel).load(std::memory_order_relaxed);
}
inline void setGlobalLevel(uint32_t level) noexcept {
  std::atomic_ref<uint32_t>(gQzTraceErrorLogLevel).store(level, std::memory_order_relaxed);
}
inline bool moduleFilterEnabled() noexcept {
  return std::atomic_ref<bool>(gQzTraceModuleFilterEnabled).load(std::memory_order_relaxed);
}
inline QzTraceOSLogHandle* osLog() noexcept {
  return std::atomic_ref<QzTraceOSLogHandle*>(gQzTraceOSLog).load(std::memory_order_acquire);
}

// The level the library's own diagnostics are judged by: the global level, except on a thread
// that is re-reading the configuration. That thread publishes the new global level at once, so no
// other thread sees a passing default, while its own diagnostics are judged by the level its
// steps had set in turn (DiagnosticLevel).
uint32_t diagnosticLevel() noexcept;
class DiagnosticLevel {
 public:
  explicit DiagnosticLevel(uint32_t level) noexcept;
  ~DiagnosticLevel();
  DiagnosticLevel(const DiagnosticLevel&) = delete;
  DiagnosticLevel& operator=(const DiagnosticLevel&) = delete;
};

// QzTracePrintv_ and QzTraceVariable_ for the library's own records: filtered by
// diagnosticLevel() instead of the global level.
void diagnosticPrintv(uint32_t level, const char* file, int32_t line, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
void diagnosticVariable(uint32_t level, const char* file, int32_t line, const char* name, const char* type,
                        const void* value, std::size_t size);

// The library's own variable records are traced when the level is INFO or more, or the module
// filter is on.
inline bool settingChangesAreTraced() noexcept {
  return diagnosticLevel() >= kQzTraceLevelInfo || moduleFilterEnabled();
}

// A setting's new value as the library's own variable record, when setting changes are traced.
inline void traceSettingChange(int32_t line, const char* name, const char* type, const void* value,
                               std::size_t size) {
  if (settingChangesAreTraced()) diagnosticVariable(kQzTraceLevelInfo, kFileBase, line, name, type, value, size);
}
inline void traceSwitchChange(int32_t line, const char* name, bool on) {
  const uint8_t byte = on ? 1 : 0;
  traceSettingChange(line, name, "bool", &byte, 1);
}

// Settings the trace queue reads for every record; a change applies to records written after it.
// On lines of their own: the queue reads them for every record.
struct alignas(64) Settings {
  std::atomic<bool> useFenwarLogging{false};
  std::atomic<bool> useZqLog{false};
  std::atomic<FILE*> fileStream{nullptr};
  std::atomic<uint32_t> streamOutputFormat{0};
  std::atomic<bool> useBrolt{false};
  std::atomic<platform::SystemLogClient*> broltClient{nullptr};
  std::atomic<bool> flushPending{false};
};
// Constant-initialised and never destroyed: records may still be written while other statics are
// torn down.
extern Settings gSettings;
inline Settings& settings() noexcept { return gSettings; }

// The trace queue; null only before start-up.
TAMSEL_EXPORT SerialQueue* dispatchQueue() noexcept;
// Installs a new dedicated trace queue unless one exists (compare-and-swap from none); falls back
// to the process's main queue if no queue can be made.
void installDispatchQueue();

// Start-up, run by every entry point that finds the global level uninitialised.
void QzTraceInit();
inline void ensureStarted() {
  if (globalLevel() == kQzTraceLevelUninit) QzTraceInit();
}

}  // namespace tamsel::trace

#endif
