// reportingRegisterSystemStats: a periodic task that adds the device's thermal and power state.
#include <tamsel/reporting/Reporting.h>

#include "platform/DeviceRegistry.h"
#include "reporting/QueuedServiceCall.h"
#include "reporting/SystemStats.h"

#include <atomic>

namespace tamsel {
namespace {

// Found at the first registration that finds them and kept for the process. Registrations on
// several client threads may look up at once: the first found entry is published with a
// compare-and-swap (the registry gives every thread the same entry anyway), so the statistics
// callbacks read them with one atomic load each and no lock.
std::atomic<platform::RegistryService> gPowerService{nullptr};
std::atomic<platform::RegistryService> gBacklightService{nullptr};

void findOnce(std::atomic<platform::RegistryService>& service, platform::RegistryService (*lookup)() noexcept) {
  if (service.load(std::memory_order_acquire) != nullptr) return;
  platform::RegistryService expected = nullptr;
  if (const platform::RegistryService found = lookup()) {
    service.compare_exchange_strong(expected, found, std::memory_order_acq_rel);
  }
}

void addDeviceStats(const MutablePropertyDictionaryRef& values) noexcept {
  if (values == nullptr) return;
  addSystemStats(*values, gPowerService.load(std::memory_order_acquire),
                 gBacklightService.load(std::memory_order_acquire));
}

}  // namespace

void reportingRegisterSystemStats(HalvaneRef handle) noexcept try {
  if (handle == nullptr) return;
  findOnce(gPowerService, platform::firstPowerSourceService);
  findOnce(gBacklightService, platform::firstBacklightControlService);
  reporting::queueServiceCall(handle, "reportingRegisterSystemStats",
                              "registerPeriodicTaskForModule:needToUpdate:needToReport:serviceBlock:",
                              [](HalvaneInstance& service) {
                                service.registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(
                                    0, false, true, addDeviceStats);
                              });
} catch (...) {
}

}  // namespace tamsel
