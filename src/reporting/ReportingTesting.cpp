/*
 * Gives tests a way to drive an agent and look inside it through its handle. Some functions pass
 * straight on to the library's internal ones, while the view and the drain first resolve the
 * handle to its agent. Since agent work may still be queued, a test drains the queue before it
 * reads the view.
 */
#include "reporting/ReportingTesting.h"

#include "reporting/EventSubmission.h"
#include "reporting/HalvaneAgent.h"
#include "reporting/HalvaneObject.h"

namespace tamsel::testing {

bool submitReportingEvent(HalvaneRef agent, const char* name, uint16_t category, uint16_t type,
                          PropertyDictionaryRef payload) noexcept {
  return reporting::submitEvent(agent, name, category, type, std::move(payload));
}

void setReportingUserInfo(HalvaneRef agent) noexcept { reportingSetUserInfo(agent); }

bool validReportingObject(HalvaneRef handle, const char* name) noexcept { return _validReportingObject(handle, name); }

// Fields are read one after another without a queue hop, so changes made meanwhile can leave them
// out of step.
AgentView agentView(HalvaneRef handle) noexcept {
  AgentView view;
  if (std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle)) {
    view.reportingObject = agent->reportingObject();
    view.client = agent->client();
    view.callID = agent->callID();
    view.backends = agent->backends();
    view.isUserInfoSet = agent->isUserInfoSet();
    view.aggregator = agent->aggregator();
    view.hasAggregationBlock = agent->hasAggregationBlock();
    view.reportingQueue = agent->reportingQueue();
  }
  return view;
}

void drainReportingQueue(HalvaneRef handle) noexcept {
  // The empty closure is a marker: on a serial queue it runs after everything submitted earlier.
  // Never call this from that queue, which aborts on waiting for itself.
  if (std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle)) agent->reportingQueue()->sync([] {});
}

HalvaneRef makeServiceInstanceHandle(HalvaneInstanceRef instance) noexcept {
  return HalvaneObject::makeServiceInstanceHandle(std::move(instance));
}

}  // namespace tamsel::testing
