#include "trace/Configuration.h"
#include "trace/ConfigurationKeys.h"

#include "common/AsciiCase.h"

#include "platform/Preferences.h"
#include "trace/Emit.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::trace {
namespace {

void emitPreferencesDiagnostic(const char* text) { TAMSEL_EMIT(kLevelError, kFileBase, "%s", text); }

// Installed when the library is loaded, before any preference can be read.
[[maybe_unused]] const bool gPreferencesDiagnosticInstalled =
    (platform::setPreferencesDiagnostic(emitPreferencesDiagnostic), true);

std::optional<std::string> preferenceText(const char* name, const std::string& domain) {
  PropertyValueRef value = platform::copyAppPreferenceValue(name, domain);
  if (value == nullptr) return std::nullopt;
  return value->description();
}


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
    // Keys of the trace itself are never taken from another application's domain.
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

}  // namespace tamsel::trace
