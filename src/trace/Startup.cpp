// Start-up and the reading of the configuration: the first entry point that finds the global
// level uninitialised starts the trace; QzTraceReset reads everything again.
#include "common/AsciiCase.h"
#include "trace/Configuration.h"
#include "trace/ConfigurationKeys.h"
#include "trace/Emit.h"
#include "trace/Lifecycle.h"
#include "trace/LogFile.h"
#include "trace/SinkSettings.h"
#include "trace/TraceState.h"

#include "platform/Preferences.h"
#include "platform/ProcessFacts.h"
#include "platform/SystemFacts.h"
#include "platform/UnifiedLog.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsel::trace {
namespace {

constexpr const char* kLoggingStarted = "logging-started";
constexpr std::size_t kRetryNameLimit = 1023;
constexpr std::size_t kLoggingInfoTextLimit = 255;

// The last path component of a template, or the whole template.
std::string lastPathComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void readLogToFile() {
  const std::optional<std::string> value = getenv_plus(kKeyLogToFile);
  if (!value) {
    clearLogFile();
    return;
  }
  const bool useDefault = logToFileMeansDefault(*value);
  const std::string templ = useDefault ? kDefaultLogFileTemplate : *value;
  if (!QzTraceSetLogFile(useDefault ? nullptr : templ.c_str())) {
    std::string retry = platform::temporaryDirectory() + "/" + lastPathComponent(templ);
    if (retry.size() > kRetryNameLimit) retry.resize(kRetryNameLimit);
    QzTraceSetLogFile(retry.c_str());
  }
  const std::string name = currentLogFileName();
  if (!name.empty()) TAMSEL_EMIT(kLevelNotice, kFileBase, "TamselTrace logs will be written to \"%s\".", name.c_str());
}

uint32_t levelFromText(const std::string& text) { return QzTraceErrorLogLevelFromCSTR(text.c_str()); }

// The global level the configuration gives, from the default of the reading's step 2 through
// the keys of steps 8 and 9 to the clamp of step 11.
uint32_t configuredGlobalLevel(uint32_t level) {
  if (const auto legacy = getenv_plus(kKeyLegacyErrorLogLevel)) {
    level = legacyErrorLogLevel(legacy->c_str()).value_or(levelFromText(*legacy));
  }
  std::optional<std::string> text = getenv_plus(kKeyErrorLogLevel);
  if (!text) text = getenv_plus(kKeyZebsErrorLogLevel);
  if (text) level = levelFromText(*text);
  return level >= 10 ? static_cast<uint32_t>(kQzTraceLevelAll) : level;
}

// The stream format of steps 2 and 3: CSV unless the key says JSON.
uint32_t configuredStreamFormat() {
  const auto format = getenv_plus(kKeyStreamOutputFormat);
  return format && equalsIgnoringAsciiCase(*format, "JSON") ? 1 : 0;
}

// The boolean a strtobool key gives, or its default when the key is absent.
bool booleanSetting(const char* key, bool whenAbsent) {
  const std::optional<std::string> value = getenv_plus(key);
  return value ? strtobool(value->c_str(), nullptr) : whenAbsent;
}

void QzTraceReset_() {
  // Every key below is read from the same files, each looked at once.
  const platform::PreferencesReading reading;
  // 1. The library's own unified-log handle.
  if (osLog() == platform::unifiedLogDefaultHandle()) {
    std::atomic_ref<QzTraceOSLogHandle*>(gQzTraceOSLog)
        .store(platform::unifiedLogCreate(kConferenceIdentifier, kTraceModule), std::memory_order_release);
  }
  // 2, 3, 8, 9, 11. The level and the format are computed first and published once, so no other
  // thread sees a default that the configuration then changes. The reading's own diagnostics up to
  // step 9 are judged by the default level, as the steps in their order would have them.
  const uint32_t defaultLevel = QzTraceIsInternalOSInstalled() ? kQzTraceLevelInfo : kQzTraceLevelNotice;
  const uint32_t level = configuredGlobalLevel(defaultLevel);
  settings().streamOutputFormat.store(configuredStreamFormat(), std::memory_order_seq_cst);
  setGlobalLevel(level);
  {
    const DiagnosticLevel stepsLevel(defaultLevel);
    // 4. Log file.
    readLogToFile();
    // 5. System-log sink: only a recognised boolean changes the switch.
    if (const auto brolt = getenv_plus(kKeyUseBrolt)) {
      if (const auto on = recognisedBoolean(brolt->c_str())) settings().useBrolt.store(*on);
    }
    QzTraceSetUseBrolt(settings().useBrolt.load());
    // 6. System-log messages on standard error.
    const bool stderrIsTraceStream = settings().fileStream.load() == stderr;
    QzTraceSetBroltUseStdErr(booleanSetting(kKeyBroltUseStdErr, isatty(STDERR_FILENO) == 1 && !stderrIsTraceStream));
    // 7. Console function into the trace.
    QzTraceSetMonitorYxLog(booleanSetting(kKeyMonitorYxLog, settings().fileStream.load() != nullptr));
  }
  // 10. Console-log sink: off unless the key is a recognised true, published once.
  const auto zqLog = getenv_plus(kKeyUseZqLog);
  const std::optional<bool> zqLogOn = zqLog ? recognisedBoolean(zqLog->c_str()) : std::nullopt;
  settings().useZqLog.store(zqLogOn.value_or(false), std::memory_order_seq_cst);
  if (zqLogOn) traceSwitchChange(__LINE__, kUseZqLogVariable, *zqLogOn);
  // 12. Session logging.
  QzTraceSetSessionLogging(booleanSetting(kKeySessionLogging, !currentLogFileName().empty()));
  // 13. Echo of the trace's own keys.
  iterate_env_plus(kTraceKeyPrefix, [](const std::string& name, const std::string& value) {
    TAMSEL_EMIT(kLevelDebug, kFileBase, "ENV: %s=\"%s\"", name.c_str(), value.c_str());
  });
  // 14. Module levels: QzTraceErrorLogLevel_Net_Relay names the module Net.Relay.
  iterate_env_plus(kKeyModuleLevelPrefix, [](const std::string& name, const std::string& value) {
    std::string module = name.substr(std::min(name.size(), std::strlen(kKeyModuleLevelPrefix)));
    for (char& c : module) {
      if (c == '_') c = '.';
    }
    QzTraceSetErrorLogLevelForModule(module.c_str(), levelFromText(value));
  });
}

// A logging-info text: "?" when unknown, at most 255 bytes.
std::string infoText(const std::optional<std::string>& text) {
  if (!text || text->empty()) return "?";
  return text->substr(0, kLoggingInfoTextLimit);
}

}  // namespace

void QzTraceInit() {
  try {
    installDispatchQueue();
    installLifecycleHandlers();
    QzTraceReset_();
    platform::unifiedLogActivity(kLoggingStarted);
    QzTraceCheckpoint_(kTraceModule, kFileBase, __LINE__, "%s", kLoggingStarted);
    const uint32_t level = globalLevel();
    TAMSEL_EMIT(kLevelNotice, kFileBase, "gQzTraceErrorLogLevel initialized to %s (%d)",
                QzTraceErrorLogLevelToCSTR(level), static_cast<int>(level));
  } catch (...) {
    // Out of memory while reading the configuration: the trace runs with what was read.
    if (globalLevel() == kQzTraceLevelUninit) setGlobalLevel(kQzTraceLevelNotice);
  }
}

}  // namespace tamsel::trace

using namespace tamsel::trace;

extern "C" bool QzTraceIsInternalOSInstalled(void) {
  static const bool installed = [] {
    struct stat status {};
    return stat("/OstrelInternal", &status) == 0;
  }();
  return installed;
}

extern "C" void QzTraceReset(void) {
  try {
    if (globalLevel() == kQzTraceLevelUninit) {
      QzTraceInit();
    } else {
      QzTraceReset_();
    }
    QzTracePrintLoggingInfo();
  } catch (...) {
  }
}

extern "C" void QzTracePrintLoggingInfo(void) {
  try {
    const std::string model = infoText(tamsel::platform::hardwareModel());
    const std::string build = infoText(tamsel::platform::osBuildVersion());
    const std::string bundle = infoText(std::string(TAMSEL_VERSION_STRING));
    TAMSEL_EMIT(kLevelNotice, kFileBase, "ErrorLogLevel=%s ProductType=%s BuildVersion=%s OrlanServices=%s",
                QzTraceErrorLogLevelToCSTR(globalLevel()), model.c_str(), build.c_str(), bundle.c_str());
  } catch (...) {
  }
}
