#include "reporting/ServiceLoading.h"

#include "reporting/ServiceBoundary.h"
#include "trace/Emit.h"

#include <dlfcn.h>

#include <mutex>

namespace tamsel::reporting {
namespace {

// Looks a key symbol up unless it is cached already; the symbol is a `const char* const`.
void lookUpKey(void* framework, const char* symbol, const char*& cached) {
  if (cached != nullptr) return;
  dlerror();
  auto* text = static_cast<const char* const*>(dlsym(framework, symbol));
  if (text != nullptr) cached = *text;
}

void load(HalvaneService& service) {
  // Lazy binding; the handle is never closed: the class, the key texts and every instance's
  // code live in the plugin for the rest of the process.
  void* framework = dlopen(kHalvaneFrameworkName, RTLD_LAZY | RTLD_LOCAL);
  if (framework == nullptr) {
    const char* reason = dlerror();
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX, "_reportingKxRunOnce: can't load framework.");
    TAMSEL_EMIT(trace::kLevelDebug, trace::kFileReportingKx, "_reportingKxRunOnce: %s",
                reason != nullptr ? reason : "no reason given");
    return;
  }
  service.halvaneClass = HalvaneClassNamed(kHalvaneClassName);
  HalvaneKeys& keys = service.keys;
  lookUpKey(framework, "kHalvaneSessionInfoClientType", keys.sessionInfoClientType);
  lookUpKey(framework, "kHalvaneSessionInfoClientVersion", keys.sessionInfoClientVersion);
  lookUpKey(framework, "kHalvaneSessionInfoSessionID", keys.sessionInfoSessionID);
  lookUpKey(framework, "kHalvaneSessionInfoBatchEvent", keys.sessionInfoBatchEvent);
  lookUpKey(framework, "kHalvaneSessionInfoRequireUserInfo", keys.sessionInfoRequireUserInfo);
  lookUpKey(framework, "kHalvaneBackendUploadServer", keys.backendUploadServer);
  lookUpKey(framework, "kHalvaneUserInfoClientName", keys.userInfoClientName);
  lookUpKey(framework, "kHalvaneUserInfoServiceName", keys.userInfoServiceName);
}

}  // namespace

const HalvaneService& _reportingKxRunOnce() noexcept {
  // Never destroyed: agents may be released during static destruction.
  static HalvaneService* const service = [] {
    auto* loaded = new HalvaneService;
    load(*loaded);
    return loaded;
  }();
  return *service;
}

bool _validClassAndSymbols() noexcept {
  const HalvaneService& service = _reportingKxRunOnce();
  const HalvaneKeys& keys = service.keys;
  if (service.halvaneClass && keys.sessionInfoClientType != nullptr && keys.sessionInfoClientVersion != nullptr &&
      keys.sessionInfoSessionID != nullptr && keys.sessionInfoBatchEvent != nullptr &&
      keys.sessionInfoRequireUserInfo != nullptr && keys.backendUploadServer != nullptr) {
    return true;
  }
  TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                       "ReportingKx(_validateClassAndSymbols): class or symbol don't exist.");
  return false;
}

std::optional<std::string> bundleVersion(const PropertyDictionaryRef& bundleInfo) {
  const PropertyValue* version = bundleInfo ? bundleInfo->find(kHalvaneBundleVersionKey) : nullptr;
  if (version == nullptr || version->stringValue() == nullptr) return std::nullopt;
  return *version->stringValue();
}

std::string serviceVersion(const HalvaneClass& halvaneClass, const char* operation) noexcept {
  const PropertyDictionaryRef info = callService("bundleInfoDictionary", PropertyDictionaryRef{},
                                                 [&] { return halvaneClass.bundleInfoDictionary(); });
  try {
    if (std::optional<std::string> version = bundleVersion(info)) return std::move(*version);
  } catch (...) {
  }
  TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX, TAMSEL_MISSING_SERVICE_VERSION_FORMAT, operation);
  return kUnknownServiceVersion;
}

PropertyDictionaryRef sessionInfo(const HalvaneKeys& keys, uint32_t callID, int32_t clientType, std::string version,
                                  PropertyValueRef requireUserInfo) {
  return PropertyDictionary::make({{keys.sessionInfoClientType, PropertyValue::i32(clientType)},
                                   {keys.sessionInfoClientVersion, PropertyValue::string(std::move(version))},
                                   {keys.sessionInfoSessionID, PropertyValue::u32(callID)},
                                   {keys.sessionInfoBatchEvent, PropertyValue::i32(0)},
                                   {keys.sessionInfoRequireUserInfo, std::move(requireUserInfo)}});
}

}  // namespace tamsel::reporting
