// Test seams of the reporting agent: what a test needs to drive and observe an agent behind a
// HalvaneRef before every entry point that uses it exists.
#ifndef TAMSEL_REPORTING_REPORTINGTESTING_H
#define TAMSEL_REPORTING_REPORTINGTESTING_H

#include <tamsel/aggregation/KxAggregator.h>
#include <tamsel/common/Export.h>
#include <tamsel/reporting/Halvane.h>
#include <tamsel/reporting/Reporting.h>

#include <cstdint>
#include <memory>

namespace tamsel::testing {

// The event submission path, and the internal entry points, as the library's own callers use them.
TAMSEL_EXPORT bool submitReportingEvent(HalvaneRef agent, const char* name, uint16_t category, uint16_t type,
                                        PropertyDictionaryRef payload) noexcept;
TAMSEL_EXPORT void setReportingUserInfo(HalvaneRef agent) noexcept;
TAMSEL_EXPORT bool validReportingObject(HalvaneRef handle, const char* name) noexcept;

// The agent's fields; none or defaults for a handle that is not an agent's.
struct AgentView {
  HalvaneInstanceRef reportingObject;
  int32_t client = 0;
  uint32_t callID = 0;
  HalvaneBackendList backends;
  bool isUserInfoSet = false;
  std::shared_ptr<KxAggregator> aggregator;
  bool hasAggregationBlock = false;
  std::shared_ptr<SerialQueue> reportingQueue;
};
TAMSEL_EXPORT AgentView agentView(HalvaneRef agent) noexcept;

// Waits until the agent's reporting queue has run everything submitted before.
TAMSEL_EXPORT void drainReportingQueue(HalvaneRef agent) noexcept;

// A handle of the other kind (a service instance's), for the kind checks.
TAMSEL_EXPORT HalvaneRef makeServiceInstanceHandle(HalvaneInstanceRef instance) noexcept;

}  // namespace tamsel::testing

#endif
