#include "reporting/EventSubmission.h"

#include "reporting/HalvaneAgent.h"
#include "reporting/HalvaneObject.h"
#include "reporting/ServiceBoundary.h"
#include "reporting/ServiceLoading.h"
#include "reporting/UserInfo.h"
#include "trace/Emit.h"

namespace tamsel {
namespace reporting {
namespace {

// Posts a closure that runs `onQueue(agent, instance)` once the validity check passed; the
// closure holds the agent. False for a handle that is not an agent's.
template <class OnQueue>
bool queueOnAgent(HalvaneRef handle, const char* name, OnQueue&& onQueue) noexcept {
  std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle);
  if (!agent) return false;
  HalvaneAgent& target = *agent;
  try {
    // Out of memory the work is lost, as a refused event would be.
    target.post([agent = std::move(agent), name, onQueue = std::forward<OnQueue>(onQueue)]() mutable {
      if (!validReportingObject(agent.get(), name)) return;
      // Read again after the check: a release queued earlier has run by now.
      if (HalvaneInstanceRef instance = agent->reportingObject()) onQueue(*agent, *instance);
    });
  } catch (...) {
  }
  return true;
}

}  // namespace

bool validReportingObject(const HalvaneAgent* agent, const char* name) noexcept {
  if (agent != nullptr && agent->reportingObject()) return true;
  TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingKx, "ReportingKx(%s): invalid object.", name);
  return false;
}

bool submitToAgent(HalvaneRef handle, const char* name, AgentWork work) noexcept {
  if (!work) return false;
  return queueOnAgent(handle, name, [work = std::move(work)](HalvaneAgent& agent, HalvaneInstance& instance) {
    work(agent, instance);
  });
}

bool sendToService(HalvaneInstance& instance, uint16_t category, uint16_t type, const PropertyDictionaryRef& payload,
                   int32_t* code) noexcept {
  HalvaneError error;
  const bool sent = callService("sendMessageWithCategory:type:payload:error:", false, [&] {
    return instance.sendMessageWithCategory_type_payload_error(category, type, payload, &error);
  });
  if (!sent && code != nullptr) *code = error.code;
  return sent;
}

std::optional<int32_t> clientTypeOf(HalvaneRef handle) noexcept {
  std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle);
  if (!agent) return std::nullopt;
  return agent->client();
}

void traceEventRefused(const char* name, int32_t code) noexcept {
  TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX, "%s: error code %d.", name, code);
}

bool submitEvent(HalvaneRef handle, const char* name, uint16_t category, uint16_t type,
                 PropertyDictionaryRef payload, RefusalTrace refused) noexcept {
  // The caller holds the handle for the call; the inbox takes a reference only per batch.
  HalvaneAgent* agent = HalvaneObject::borrowAgent(handle);
  if (agent == nullptr) return false;
  // Out of memory the event is lost, as a refused one would be.
  agent->post(AgentEvent{agent, name, category, type, std::move(payload), refused});
  return true;
}

void sendEvent(const AgentEvent& event) noexcept {
  // The validity check, reading the instance once: a release posted earlier has run by now.
  const HalvaneInstanceRef instance = event.agent->reportingObject();
  if (!instance) {
    validReportingObject(nullptr, event.name);  // traces the refusal
    return;
  }
  int32_t code = 0;
  if (!sendToService(*instance, event.category, event.type, event.payload, &code) && event.refused != nullptr) {
    event.refused(event.name, code);
  }
}

}  // namespace reporting

bool _validReportingObject(HalvaneRef handle, const char* name) noexcept {
  std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle);
  return reporting::validReportingObject(agent.get(), name);
}

void reportingSetUserInfo(HalvaneRef handle) noexcept {
  std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle);
  if (!agent || !agent->claimUserInfo()) return;
  const PropertyDictionaryRef userInfo = reporting::userInfoTables(reporting::_reportingKxRunOnce().keys).vantleUserInfo;
  reporting::submitToAgent(handle, "reportingSetUserInfo", [userInfo](HalvaneAgent&, HalvaneInstance& instance) {
    reporting::callServiceVoid("fetchReportingStatesWithUserInfo:fetchComplete:", [&] {
      instance.fetchReportingStatesWithUserInfo_fetchComplete(userInfo, [](const HalvaneBackendList& backends) {
        TAMSEL_EMIT_PREFIXED(trace::kLevelDebug, TAMSEL_FILE_REPORTINGKX,
                             "fetchReportingStatesWithUserInfo: fetched %lu backends",
                             static_cast<unsigned long>(backends ? backends->size() : 0));
      });
    });
    reporting::callServiceVoid("flushMessagesWithCompletion:", [&] {
      instance.flushMessagesWithCompletion([](const HalvaneError* error) {
        if (error != nullptr) {
          TAMSEL_EMIT_PREFIXED(trace::kLevelDebug, TAMSEL_FILE_REPORTINGKX, "flushMessages: error code %d.", error->code);
        }
      });
    });
  });
}

}  // namespace tamsel
