// reportingCreateAgent and reportingReleaseObject: the agent's life as its client sees it.
#include <tamsel/reporting/Reporting.h>

#include "reporting/EventSubmission.h"
#include "reporting/HalvaneAgent.h"
#include "reporting/HalvaneObject.h"
#include "reporting/ServiceBoundary.h"
#include "reporting/ServiceLoading.h"
#include "trace/Emit.h"

#include <cstring>

namespace tamsel {
namespace {

constexpr const char* kSessionAddressMarker = "URL for the session is:";

// The service's diagnostic texts: the session's address for the clients that have one, every
// other text at DEBUG.
HalvaneMessageLoggingBlock messageLoggingBlock(int32_t clientType, uint32_t callID) {
  return [clientType, callID](const PropertyValueRef& value) {
    const std::string* text = value ? value->stringValue() : nullptr;
    if (text == nullptr) return;
    if (text->find(kSessionAddressMarker) == std::string::npos) {
      TAMSEL_EMIT(trace::kLevelDebug, trace::kFileReportingKx, "ReportingKx: %s", text->c_str());
    } else if (clientType == HalvaneAgent::kClientVideoCall) {
      TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingKx, "ReportingKx: %s/dashboard/log/?sequences=%u&override=yes",
                  text->c_str(), callID);
    } else if (clientType == HalvaneAgent::kClientWiFiCalling || clientType == HalvaneAgent::kClientIPCamera) {
      TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingKx, "ReportingKx: %s/drevin/find_session/%u", text->c_str(),
                  callID);
    }
  };
}

// Stores the backends, then tells the caller. Holds the agent weakly: a service that never
// completes keeps the callback as long as its instance, and the agent owns the instance.
HalvaneConfigurationCompletion configurationCompletion(const std::shared_ptr<HalvaneAgent>& agent,
                                                       ReportingConfigurationCompletion completion) {
  return [weakAgent = std::weak_ptr<HalvaneAgent>(agent),
          completion = std::move(completion)](const HalvaneBackendList& backends) {
    if (std::shared_ptr<HalvaneAgent> strong = weakAgent.lock()) strong->setBackends(backends);
    if (!completion) return;
    // The client's code runs on the service's thread: what it throws must not unwind into the service.
    try {
      completion(backends);
    } catch (...) {
      TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                           "reportingCreateAgent: the caller's completion threw; ignored.");
    }
  };
}

}  // namespace

HalvaneRef reportingCreateAgent(uint32_t callID, int32_t clientType,
                                ReportingConfigurationCompletion completion) noexcept {
  try {
    if (!reporting::_validClassAndSymbols()) return nullptr;
    std::shared_ptr<HalvaneAgent> agent = HalvaneAgent::initWithCallID_clientType(callID, clientType);
    if (!agent) return nullptr;
    HalvaneInstanceRef instance = agent->reportingObject();
    reporting::callServiceVoid("setMessageLoggingBlock:",
                               [&] { instance->setMessageLoggingBlock(messageLoggingBlock(clientType, callID)); });
    reporting::callServiceVoid("startConfigurationWithCompletionHandler:", [&] {
      instance->startConfigurationWithCompletionHandler(configurationCompletion(agent, std::move(completion)));
    });
    return HalvaneObject::makeAgentHandle(std::move(agent));
  } catch (...) {
    return nullptr;
  }
}

void reportingReleaseObject(HalvaneRef handle) noexcept {
  if (!_validReportingObject(handle, "reportingReleaseObject")) return;
  if (std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle)) agent->releaseReportingObject();
}

}  // namespace tamsel
