/*
 * Builds the settings from the preference domain. Reading starts from the struct's defaults and
 * replaces a field only when its preference has a usable kind and passes its check; numbers that
 * pass are then clamped. The spool folder has no fixed default, so it falls back to a path made
 * from the environment or the password database.
 */
#include "ServiceSettings.h"

#include "platform/Preferences.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace halvane {
namespace {

tamsel::PropertyValueRef preference(const char* key) {
  return tamsel::platform::copyAppPreferenceValue(key, kPreferenceDomain);
}

std::optional<std::string> stringPreference(const char* key) {
  auto value = preference(key);
  if (!value || value->stringValue() == nullptr) return std::nullopt;
  return *value->stringValue();
}

// A Bool counts as no number, so the setting it was stored under keeps its default.
std::optional<double> numberPreference(const char* key) {
  auto value = preference(key);
  if (!value || value->kind() == tamsel::PropertyValue::Kind::Bool) return std::nullopt;
  return value->doubleValue();
}

std::optional<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null result means that the user has no entry, so both are checked. The
  // entry's strings lie in the local buffer and must be copied out before it goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::string defaultSpoolDirectory() {
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
    state = xdg;
  } else if (auto home = homeDirectory()) {
    state = *home + "/.local/state";
  } else {
    // With no absolute base to build on, the path stays empty, and SpoolDirectory::open answers an
    // empty path with null.
    return {};
  }
  return state + "/org.drevin.conference/Halvane";
}

std::string withoutTrailingSlashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool isHttpUrl(const std::string& text) {
  return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

}  // namespace

std::string ServiceSettings::endpointForDisplay() const {
  const std::size_t authority = endpoint.find("://");
  if (authority == std::string::npos) return endpoint;
  const std::size_t start = authority + 3;
  const std::size_t end = endpoint.find('/', start);
  const std::size_t at = endpoint.rfind('@', end == std::string::npos ? endpoint.size() : end);
  if (at == std::string::npos || at < start) return endpoint;
  return endpoint.substr(0, start) + "***" + endpoint.substr(at);
}

ServiceSettings ServiceSettings::read() {
  ServiceSettings settings;
  if (auto endpoint = stringPreference("UploadEndpoint"); endpoint && isHttpUrl(*endpoint))
    settings.endpoint = withoutTrailingSlashes(*endpoint);
  if (auto dashboard = stringPreference("DashboardAddress")) settings.dashboardAddress = *dashboard;
  if (auto folder = stringPreference("SpoolDirectory"); folder && !folder->empty() && (*folder)[0] == '/')
    settings.spoolDirectory = withoutTrailingSlashes(*folder);
  else
    settings.spoolDirectory = defaultSpoolDirectory();

  // The upper bound also keeps the cast to uint64_t in range for huge or infinite input; NaN
  // already fails the > 0 test. The lower bound is four lines of 256 KiB, so a limit of 1000
  // becomes 1 MiB.
  constexpr double kMaxBytes = 1ULL << 50;
  if (auto limit = numberPreference("SpoolByteLimit"); limit && *limit > 0)
    settings.spoolByteLimit = static_cast<uint64_t>(std::clamp(*limit, 4.0 * kMaxLineBytes, kMaxBytes));
  // The collector's recommended request cap is 64 MiB; one line must always fit.
  if (auto limit = numberPreference("RequestByteLimit"); limit && *limit > 0)
    settings.requestByteLimit =
        static_cast<uint64_t>(std::clamp(*limit, 2.0 * kMaxLineBytes, 64.0 * 1024 * 1024));
  if (auto seconds = numberPreference("UploadTimeout"); seconds && *seconds > 0)
    settings.uploadTimeoutSeconds = std::clamp(*seconds, 0.1, 600.0);
  // Zero is a valid value here, unlike for the other numbers: it means no waiting.
  if (auto seconds = numberPreference("ShutdownTimeout"); seconds && *seconds >= 0)
    settings.shutdownTimeoutSeconds = std::clamp(*seconds, 0.0, 60.0);
  if (auto scale = numberPreference("TimeScale"); scale && *scale > 0)
    settings.timeScale = std::clamp(*scale, 1e-4, 1e4);
  return settings;
}

}  // namespace halvane

