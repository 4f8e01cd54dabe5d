#include "trace/ConfigurationKeys.h"

#include "common/AsciiCase.h"
#include "trace/Configuration.h"
#include "trace/LogFileTemplate.h"

#include <tamsel/trace/QzTrace.h>

#include <array>
#include <cctype>
#include <cstdlib>

namespace tamsel::trace {
namespace {

enum class ValueKind { kLevel, kBoolean, kOutputFormat, kLogFile };

struct KnownKey {
  const char* name;
  ValueKind kind;
};

constexpr std::array<KnownKey, 12> kKnownKeys = {{
    {kKeyErrorLogLevel, ValueKind::kLevel},
    {kKeyZebsErrorLogLevel, ValueKind::kLevel},
    {kKeyLegacyErrorLogLevel, ValueKind::kLevel},
    {kKeyModuleLevelPrefix, ValueKind::kLevel},
    {kKeyLogToFile, ValueKind::kLogFile},
    {kKeyStreamOutputFormat, ValueKind::kOutputFormat},
    {kKeyUseBrolt, ValueKind::kBoolean},
    {kKeyBroltUseStdErr, ValueKind::kBoolean},
    {kKeyMonitorYxLog, ValueKind::kBoolean},
    {kKeyUseZqLog, ValueKind::kBoolean},
    {kKeySessionLogging, ValueKind::kBoolean},
    {kKeyShouldTrapOnDebugBreak, ValueKind::kBoolean},
}};

constexpr auto kKeyNames = [] {
  std::array<const char*, kKnownKeys.size()> names{};
  for (std::size_t i = 0; i < kKnownKeys.size(); ++i) names[i] = kKnownKeys[i].name;
  return names;
}();

const KnownKey* findKey(std::string_view key) {
  for (const KnownKey& known : kKnownKeys) {
    if (key == known.name) return &known;
  }
  if (key.starts_with(kKeyModuleLevelPrefix) && key.size() > std::string_view(kKeyModuleLevelPrefix).size()) {
    return &kKnownKeys[3];
  }
  return nullptr;
}

bool namesALevel(const std::string& text) {
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) return true;
  // Every name but NONE reads as a level above 0.
  return QzTraceErrorLogLevelFromCSTR(text.c_str()) != kQzTraceLevelNone || equalsIgnoringAsciiCase(text, "NONE");
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

bool logToFileMeansDefault(std::string_view value) {
  if (value.empty() || value == "-") return true;
  const std::string text(value);
  const char* end = nullptr;
  const bool on = strtobool(text.c_str(), &end);
  return on && end == text.c_str() + text.size();
}

std::span<const char* const> knownConfigurationKeys() { return kKeyNames; }

std::string configurationValueProblem(std::string_view key, std::string_view value) {
  const KnownKey* known = findKey(key);
  if (known == nullptr) {
    if (!key.starts_with(kTraceKeyPrefix)) return std::string();
    std::string keys;
    for (const char* name : kKeyNames) keys += std::string(keys.empty() ? "" : ", ") + name;
    return quoted(key) + " is no key of the trace (its keys: " + keys + "<Module>)";
  }
  const std::string text(value);
  switch (known->kind) {
    case ValueKind::kLevel:
      if (namesALevel(text)) return std::string();
      return quoted(value) + " names no level: the trace would read it as NONE and write nothing " +
             "(levels: NONE, ALERT, CRITICAL, ERROR, ASSERT, WARNING, NOTICE, INFO, DEBUG, ALL, any case, or a number)";
    case ValueKind::kBoolean:
      if (recognisedBoolean(text.c_str())) return std::string();
      return quoted(value) + " is no boolean (yes/no, true/false or a number)";
    case ValueKind::kOutputFormat:
      if (equalsIgnoringAsciiCase(text, "CSV") || equalsIgnoringAsciiCase(text, "JSON")) return std::string();
      return quoted(value) + " is no output format (CSV or JSON)";
    case ValueKind::kLogFile: {
      if (logToFileMeansDefault(value)) return std::string();
      if (recognisedBoolean(text.c_str())) {
        return quoted(value) + " is taken as the name of a log file, not as off: delete the key to write no log file";
      }
      const std::string refusal = logFileTemplateRefusal(expandHomeInTemplate(text, std::getenv("HOME")));
      if (refusal.empty()) return std::string();
      return quoted(value) + " is refused as a log-file template: " + refusal;
    }
  }
  return std::string();
}

}  // namespace tamsel::trace
