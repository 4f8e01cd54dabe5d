#include "trace/Configuration.h"

#include "common/AsciiCase.h"

#include "platform/Preferences.h"
#include "trace/Emit.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::trace {
namespace {

// Keys of the trace itself are never taken from another application's domain.
constexpr std::string_view kTraceKeyPrefix = "QzTrace";

void emitPreferencesDiagnostic(const char* text) { TAMSEL_EMIT(kLevelError, kFileBase, "%s", text); }

// Installed when the library is loaded, before any preference can be read.
[[maybe_unused]] const bool gPreferencesDiagnosticInstalled =
    (platform::setPreferencesDiagnostic(emitPreferencesDiagnostic), true);

std::optional<std::string> preferenceText(const char* name, const std::string& domain) {
  PropertyValueRef value = platform::copyAppPreferenceValue(name, domain);
  if (value == nullptr) return std::nullopt;
  return value->description();
}


bool startsWithDigit(const char* text) { return isAsciiDigit(text[0]); }

using NameAndValue = std::pair<std::string, std::string>;

// Copies first, so a callback that changes the environment cannot pull it from under the loop.
std::vector<NameAndValue> environmentEntries(std::string_view prefix) {
  std::vector<NameAndValue> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!text.starts_with(prefix)) continue;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      entries.emplace_back(std::string(text), std::string());
    } else {
      entries.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  return entries;
}

std::vector<std::string> preferenceKeys() {
  const std::string domains[] = {platform::kEngineDomain, platform::currentApplicationDomain(),
                                 platform::kAnyApplicationDomain};
  std::vector<std::string> keys;
  for (const std::string& domain : domains) {
    for (platform::PreferenceScope scope : platform::kAppSearchOrder) {
      std::vector<std::string> scopeKeys = platform::copyPreferenceKeyList(domain, scope);
      keys.insert(keys.end(), std::make_move_iterator(scopeKeys.begin()),
                  std::make_move_iterator(scopeKeys.end()));
    }
  }
  return keys;
}

}  // namespace

std::optional<std::string> getenv_plus(const char* name) noexcept {
  if (name == nullptr) return std::nullopt;
  try {
    if (const char* value = std::getenv(name)) return std::string(value);
    if (std::optional<std::string> text = preferenceText(name, platform::kEngineDomain)) return text;
    if (std::string_view(name).starts_with(kTraceKeyPrefix)) return std::nullopt;
    return preferenceText(name, platform::currentApplicationDomain());
  } catch (...) {
    return std::nullopt;
  }
}

void iterate_env_plus(const char* prefix, const ConfigurationCallback& callback) noexcept {
  if (prefix == nullptr || !callback) return;
  try {
    std::string_view wanted(prefix);
    for (const auto& [name, value] : environmentEntries(wanted)) callback(name, value);
    for (const std::string& key : preferenceKeys()) {
      // A key with a NUL byte has no C form that could name it.
      if (!key.starts_with(wanted) || key.find('\0') != std::string::npos) continue;
      if (std::optional<std::string> value = getenv_plus(key.c_str())) callback(key, *value);
    }
  } catch (...) {
  }
}

bool strtobool(const char* text, const char** end) noexcept {
  if (text == nullptr) return false;
  if (startsWithDigit(text)) {
    char* stop = nullptr;
    long number = std::strtol(text, &stop, 0);
    if (end != nullptr) *end = stop;
    return number != 0;
  }
  struct Word {
    std::string_view text;
    bool value;
  };
  static constexpr Word kWords[] = {{"yes", true}, {"true", true},   {"t", true},
                                    {"no", false}, {"false", false}, {"f", false}};
  for (const Word& word : kWords) {
    if (startsWithIgnoringAsciiCase(text, word.text)) {
      if (end != nullptr) *end = text + word.text.size();
      return word.value;
    }
  }
  errno = EINVAL;
  if (end != nullptr) *end = text;
  return false;
}

std::optional<bool> recognisedBoolean(const char* text) noexcept {
  const char* end = nullptr;
  bool value = strtobool(text, &end);
  if (end == nullptr || end == text) return std::nullopt;
  return value;
}

uint32_t legacyErrorLogLevelForNumber(int32_t number) noexcept {
  if (number < 0) return kLevelDebug;
  if (number == 0) return 0;  // NONE
  static constexpr uint32_t kLevelByHighestBit[] = {kLevelError, kLevelWarning, kLevelNotice, kLevelInfo};
  auto highestBit = static_cast<std::size_t>(std::bit_width(static_cast<uint32_t>(number)) - 1);
  return highestBit < std::size(kLevelByHighestBit) ? kLevelByHighestBit[highestBit] : kLevelDebug;
}

std::optional<uint32_t> legacyErrorLogLevel(const char* text) noexcept {
  if (text == nullptr || !startsWithDigit(text)) return std::nullopt;
  // The low 32 bits, read as signed: 0xFFFFFFFF is -1.
  auto low = static_cast<uint32_t>(static_cast<unsigned long long>(std::strtoll(text, nullptr, 0)));
  return legacyErrorLogLevelForNumber(static_cast<int32_t>(low));
}

}  // namespace tamsel::trace
