#include "reporting/ReportingZebService.h"

#include "linking/FrameworkSymbol.h"
#include "reporting/ServiceLoading.h"
#include "trace/Emit.h"

#include <dlfcn.h>

#include <mutex>

namespace tamsel::zeb {
namespace {

constexpr std::array<const char*, kSessionKeyCount> kKeySymbols = {
    "kHalvaneSessionInfoClientType",  "kHalvaneSessionInfoClientVersion",  "kHalvaneSessionInfoSessionID",
    "kHalvaneSessionInfoBatchEvent", "kHalvaneSessionInfoRequireUserInfo",
};

// Never destroyed: a creation may still run while statics are torn down.
Service& mutableService() noexcept {
  static Service* const instance = new Service;
  return *instance;
}

// The text a key symbol points to, or null when the symbol is absent or points to none.
const char* keyText(void* framework, const char* symbol) {
  const linking::FrameworkSymbol found = linking::lookUpFrameworkSymbol(framework, symbol);
  if (found.address == nullptr) return nullptr;
  return *static_cast<const char* const*>(found.address);
}

void load() noexcept {
  // Never closed: the keys point into the framework and its class lives in the registry.
  void* framework = dlopen(reporting::kHalvaneFrameworkName, RTLD_LAZY);
  if (framework == nullptr) {
    try {
      const std::string reason = linking::loaderError();
      TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingZeb, "_reportingZebRunOnce: can't load framework.");
      TAMSEL_EMIT(trace::kLevelDebug, trace::kFileReportingZeb, "_reportingZebRunOnce: %s", reason.c_str());
    } catch (...) {
      TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingZeb, "_reportingZebRunOnce: can't load framework.");
    }
    return;
  }
  Service& loaded = mutableService();
  loaded.halvaneClass = HalvaneClassNamed(kHalvaneClassName);
  for (std::size_t key = 0; key < kSessionKeyCount; ++key) {
    if (loaded.keys[key] != nullptr) continue;
    try {
      loaded.keys[key] = keyText(framework, kKeySymbols[key]);
    } catch (...) {
      // Out of memory for the loader's error text: the key stays none and the class check says so.
    }
  }
}

}  // namespace

void _reportingZebRunOnce() noexcept {
  static std::once_flag once;
  try {
    std::call_once(once, load);
  } catch (...) {
    // call_once itself failed (no thread resources): the loading is tried again next time.
  }
}

bool _validClassAndSymbols() noexcept {
  const Service& loaded = service();
  bool valid = loaded.halvaneClass != nullptr;
  for (const char* key : loaded.keys) valid = valid && key != nullptr;
  if (!valid) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGZEB,
                         "_validateClassAndSymbols: class or symbol don't exist.");
  }
  return valid;
}

const Service& service() noexcept { return mutableService(); }

std::string serviceVersion(const HalvaneClass& halvaneClass, const char* asker) {
  if (std::optional<std::string> version = reporting::bundleVersion(halvaneClass.bundleInfoDictionary())) {
    return std::move(*version);
  }
  TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGZEB, TAMSEL_MISSING_SERVICE_VERSION_FORMAT, asker);
  return reporting::kUnknownServiceVersion;
}

}  // namespace tamsel::zeb
