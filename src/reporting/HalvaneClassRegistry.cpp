// The process-wide class registry through which a reporting-service plugin makes its class known
// while it loads.
#include <tamsel/reporting/Halvane.h>

#include "trace/Emit.h"

#include <map>
#include <mutex>
#include <string>

namespace tamsel {
namespace {

struct ClassRegistry {
  std::mutex mutex;
  std::map<std::string, HalvaneClassRef, std::less<>> classes;
};

// Never destroyed: a plugin may register, and a client look up, during static destruction.
ClassRegistry& registry() {
  static ClassRegistry* const instance = new ClassRegistry;
  return *instance;
}

}  // namespace

bool HalvaneRegisterClass(const char* name, int32_t interfaceVersion, HalvaneClassRef classObject) noexcept {
  if (name == nullptr || !classObject) return false;
  if (interfaceVersion != kHalvaneInterfaceVersion) {
    TAMSEL_EMIT(trace::kLevelError, trace::kFileReportingKx,
                "HalvaneRegisterClass: class %s was built for interface version %d, this library has "
                "version %d; refused.",
                name, interfaceVersion, kHalvaneInterfaceVersion);
    return false;
  }
  try {
    ClassRegistry& classes = registry();
    std::lock_guard lock(classes.mutex);
    return classes.classes.try_emplace(name, std::move(classObject)).second;
  } catch (...) {
    return false;
  }
}

HalvaneClassRef HalvaneClassNamed(const char* name) noexcept {
  if (name == nullptr) return nullptr;
  ClassRegistry& classes = registry();
  std::lock_guard lock(classes.mutex);
  auto found = classes.classes.find(std::string_view(name));
  return found == classes.classes.end() ? nullptr : found->second;
}

}  // namespace tamsel
