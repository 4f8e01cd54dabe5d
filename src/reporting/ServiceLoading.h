// The once-only loading of the reporting service: the plugin libHalvane.so.1, its class and its
// key constants, and the checks every agent creation and one-shot message make.
#ifndef TAMSEL_REPORTING_SERVICELOADING_H
#define TAMSEL_REPORTING_SERVICELOADING_H

#include <tamsel/reporting/Halvane.h>

#include <optional>
#include <string>

namespace tamsel::reporting {

// The plugin's file name, found through the loader's search path: LD_LIBRARY_PATH first, then
// the library's RUNPATH ($ORIGIN once installed, so the installed plugin beside it).
inline constexpr const char* kHalvaneFrameworkName = "libHalvane.so.1";

// The eight key constants, in the order they are looked up; the first six are required.
struct HalvaneKeys {
  const char* sessionInfoClientType = nullptr;
  const char* sessionInfoClientVersion = nullptr;
  const char* sessionInfoSessionID = nullptr;
  const char* sessionInfoBatchEvent = nullptr;
  const char* sessionInfoRequireUserInfo = nullptr;
  const char* backendUploadServer = nullptr;
  const char* userInfoClientName = nullptr;
  const char* userInfoServiceName = nullptr;
};

// What the loading found. The class and the key texts live for the whole process.
struct HalvaneService {
  HalvaneClassRef halvaneClass;  // gHalvane_class
  HalvaneKeys keys;
};

// Loads the service once per process (the first caller loads, others wait) and gives what it
// found; class and keys stay none when the plugin cannot be opened. Any thread.
const HalvaneService& _reportingKxRunOnce() noexcept;

// True when the loading found the class and the six required keys; otherwise traces the
// class-check failure, on every call. Loads first if needed. Any thread.
bool _validClassAndSymbols() noexcept;

// The version text in a class's bundle information, or none when it has none.
std::optional<std::string> bundleVersion(const PropertyDictionaryRef& bundleInfo);

// What a session is created with when the class has no version, and the message that says so,
// with the asking operation for %s (both reporting clients trace it under their own file label).
inline constexpr const char* kUnknownServiceVersion = "Unknown";
#define TAMSEL_MISSING_SERVICE_VERSION_FORMAT \
  "%s: ZqBundleVersion for Halvane class returned nil. Defaulting it to 'Unknown'"

// The plugin's "ZqBundleVersion", or "Unknown" (traced, naming `operation`, the asking
// operation) when the class has none. Any thread.
std::string serviceVersion(const HalvaneClass& halvaneClass, const char* operation) noexcept;

// The five session-info entries a session is created with, in their order: client type (i32),
// version, session identifier (u32), batch event 0 (i32) and `requireUserInfo` as given.
PropertyDictionaryRef sessionInfo(const HalvaneKeys& keys, uint32_t callID, int32_t clientType, std::string version,
                                  PropertyValueRef requireUserInfo);

}  // namespace tamsel::reporting

#endif
