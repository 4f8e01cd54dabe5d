// The level entry points: the global level and the per-module levels.
#include "trace/Emit.h"
#include "trace/ModuleFilter.h"
#include "trace/TraceState.h"

#include <cstring>

using namespace tamsel::trace;

extern "C" void QzTraceSetErrorLogLevel(uint32_t level) {
  ensureStarted();
  setGlobalLevel(level);
  const char* name = QzTraceErrorLogLevelToCSTR(level);
  traceSettingChange(__LINE__, "gQzTraceErrorLogLevel", "cstr", name, std::strlen(name));
}

extern "C" uint32_t QzTraceGetErrorLogLevelForModule(const char* module) {
  if (!moduleFilterEnabled() || module == nullptr) return globalLevel();
  return moduleFilterLookup(module).value_or(globalLevel());
}

extern "C" void QzTraceSetErrorLogLevelForModule(const char* module, uint32_t level) {
  try {
    moduleFilterCreate();
    if (module == nullptr) return;
    std::atomic_ref<bool>(gQzTraceModuleFilterEnabled).store(true, std::memory_order_relaxed);
    TAMSEL_EMIT(kLevelInfo, kFileBase, "ErrorLogLevel for module \"%s\" set to %s.", module,
                QzTraceErrorLogLevelToCSTR(level));
    moduleFilterStore(module, level);
  } catch (...) {
    // Out of memory: the level is not stored.
  }
}
