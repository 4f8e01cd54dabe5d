// The members of the event family that belong to one kind of client: the IP camera's events and
// the Wi-Fi calling log.
#include <tamsel/reporting/Reporting.h>

#include "reporting/EventPayload.h"
#include "reporting/EventSubmission.h"
#include "reporting/HalvaneAgent.h"
#include "trace/Emit.h"

namespace tamsel {

using reporting::EventPayload;
using reporting::submitEvent;

namespace {

// Appears in the client mismatch trace, written on the caller's thread; kHestorEventStep marks a
// send that failed later on the reporting queue.
constexpr const char* kHestorEventPrototype =
    "void reportingHestorIPCameraEvent(HalvaneRef, uint16_t, PropertyDictionaryRef)";
constexpr const char* kHestorEventStep = "reportingHestorIPCameraEvent.send";

// Lets two client types through. A handle that is not an agent's yields an empty optional, which
// equals neither constant, so the answer is false and the callers drop the event without a trace.
bool isWiFiCallingClient(HalvaneRef agent) {
  const std::optional<int32_t> client = reporting::clientTypeOf(agent);
  return client == HalvaneAgent::kClientWiFiCalling || client == HalvaneAgent::kClientIPCamera;
}

}  // namespace

void reportingHestorIPCameraEvent(HalvaneRef agent, uint16_t eventType, PropertyDictionaryRef payload) noexcept {
  if (agent == nullptr) return;
  const std::optional<int32_t> client = reporting::clientTypeOf(agent);
  if (!client) return;
  // Unlike the Wi-Fi calling functions, a client mismatch here is traced before the event is
  // dropped.
  if (*client != HalvaneAgent::kClientIPCamera) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX, "%s incompatible client:%d", kHestorEventPrototype,
                         *client);
    return;
  }
  // Goes through submitToAgent instead of submitEvent because the failure trace also carries the
  // event type. The closure owns the payload, since it runs after this function may have returned.
  reporting::submitToAgent(agent, "reportingHestorIPCameraEvent",
                           [eventType, payload = std::move(payload)](HalvaneAgent&, HalvaneInstance& instance) {
                             int32_t code = 0;
                             // The caller's eventType travels as the message category, with type
                             // fixed at 0.
                             if (!reporting::sendToService(instance, eventType, 0, payload, &code)) {
                               TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                                                    "%s: eventType:%d error code %d.", kHestorEventStep, eventType,
                                                    code);
                             }
                           });
}

void reportingWiFiCallingLogMetricSample(HalvaneRef agent, PropertyDictionaryRef sample) noexcept {
  // A null sample stops here; submitEvent would accept it and send a message without a payload.
  if (agent == nullptr || !isWiFiCallingClient(agent) || !sample) return;
  submitEvent(agent, "reportingWiFiCallingLogMetricSample", 140, 0, std::move(sample));
}

void reportingWiFiCallingLogCallStart(HalvaneRef agent, PropertyValueRef callID, int32_t codecID, int32_t audioTxRate,
                                      int32_t audioSampleRate) noexcept {
  if (agent == nullptr || !isWiFiCallingClient(agent)) return;
  // Building the payload can throw, and an exception leaving a noexcept function ends the process;
  // catching it loses only this event.
  try {
    if (!callID) {
      TAMSEL_EMIT(trace::kLevelError, trace::kFileReportingKx, "Call ID is nil - substituting with '0'");
      callID = PropertyValue::string("0");
    }
    submitEvent(agent, "reportingWiFiCallingLogCallStart", 101, 0,
                EventPayload(4)
                    .add("CallID", std::move(callID))
                    .add("CodecID", PropertyValue::i32(codecID))
                    .add("ATxR", PropertyValue::i32(audioTxRate))
                    .add("ASR", PropertyValue::i32(audioSampleRate))
                    .build());
  } catch (...) {
  }
}

void reportingWiFiCallingLogCallEnd(HalvaneRef agent, PropertyValueRef callID) noexcept {
  if (agent == nullptr || !isWiFiCallingClient(agent)) return;
  try {
    // A null call ID gets no substitute here, unlike at call start: add skips the entry and the
    // event still goes out with an empty payload.
    submitEvent(agent, "reportingWiFiCallingLogCallEnd", 102, 0, EventPayload(1).add("CallID", std::move(callID)).build());
  } catch (...) {
  }
}

}  // namespace tamsel
