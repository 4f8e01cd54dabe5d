// The event reporting family: each member builds its payload on the caller's thread and hands
// it to the event submission path, which sends it on the agent's reporting queue.
#include <tamsel/reporting/Reporting.h>

#include "platform/Preferences.h"
#include "reporting/EventPayloads.h"
#include "reporting/EventSubmission.h"
#include "reporting/HalvaneAgent.h"
#include "trace/Emit.h"

namespace tamsel {
namespace {

using payloads::dictionary;
using payloads::text;
using reporting::submitEvent;

// The prototype text appears in the trace for an incompatible client, the short name below it in
// the trace for a failed send, which tells the two failures apart in a log.
constexpr const char* kHestorIPCameraEventPrototype =
    "reportingHestorIPCameraEvent(HalvaneRef, uint16_t, PropertyDictionaryRef)";
constexpr const char* kHestorIPCameraEventStep = "reportingHestorIPCameraEvent";

// The validity check keeps the member's name; only the refusal says "reportingError".
void traceCallEndErrorRefused(const char* /*name*/, int32_t code) {
  TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX, "reportingError: error code %d.", code);
}

// An empty optional compares unequal to a plain number, so a handle without a client type gives
// false, just as client 7 does; 11 and 13 give true.
bool isWiFiCallingOrIPCamera(HalvaneRef handle) noexcept {
  const std::optional<int32_t> client = reporting::clientTypeOf(handle);
  return client == HalvaneAgent::kClientWiFiCalling || client == HalvaneAgent::kClientIPCamera;
}

}  // namespace

// The try block encloses the whole body, so a throw while reading the preference or building the
// payload is swallowed too, and the caller is not told. The preference is read at the time of the
// call, on the caller's thread, and only after the null test, so a null handle costs no lookup.
void reportingConnected(HalvaneRef handle, uint16_t type, const char* interface, int32_t upgrade) noexcept try {
  if (handle == nullptr) return;
  PropertyValueRef cannedReplay = platform::copyAppPreferenceValue("cannedReplay", platform::kEngineDomain);
  submitEvent(handle, "reportingConnected", 6, type, payloads::connected(std::move(cannedReplay), interface, upgrade));
} catch (...) {
}

void reportingConnecting(HalvaneRef handle, uint16_t type) noexcept try {
  if (handle == nullptr) return;
  // Called before the submission because the agent's queue runs work in posting order: user
  // information queued by this call reaches the service ahead of the connecting event.
  reportingSetUserInfo(handle);
  submitEvent(handle, "reportingConnecting", 1, type, payloads::bootArgs());
} catch (...) {
}

// Unless skipUserInfo is set, the user information is requested first, as in reportingConnecting,
// so that a call cancelled early can still be attributed. The event itself has no payload;
// category 2 and the type carry all of it.
void reportingCancelLog(HalvaneRef handle, uint16_t type, bool skipUserInfo) noexcept try {
  if (handle == nullptr) return;
  if (!skipUserInfo) reportingSetUserInfo(handle);
  submitEvent(handle, "reportingCancelLog", 2, type, nullptr);
} catch (...) {
}

// Category and type both pass through unchecked from the caller, so this member can send under a
// category that another member also uses.
void reportingLog(HalvaneRef handle, uint16_t category, uint16_t type, PropertyValueRef key, const char* value) noexcept
    try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingLog", category, type, payloads::log(key, value));
} catch (...) {
}

// Category 39 is shared by five members, told apart by type: 0 for reportingWexaCallStart, 1 here,
// 2 for reportingRemoteFrameSize, 3 for reportingConnectionType and 4 for
// reportingLocalAndRemoteInterface. A new event in this category needs a type of its own. The
// extra last argument replaces the usual refusal trace with the one defined above.
void reportingCallEndError(HalvaneRef handle, uint16_t callEndError, uint16_t term) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingCallEndError", 39, 1,
              dictionary({{"CallEndError", PropertyValue::u16(callEndError)}, {"Term", PropertyValue::u16(term)}}),
              traceCallEndErrorRefused);
} catch (...) {
}

void reportingModeRoleTransportLog(HalvaneRef handle, uint16_t type, uint16_t deviceRole,
                                   uint16_t transportType) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingModeRoleTransportLog", 29, type,
              dictionary({{"DeviceRole", PropertyValue::u16(deviceRole)},
                          {"TransportType", PropertyValue::u16(transportType)}}));
} catch (...) {
}

// The record's fields are copied into the dictionary before anything is queued, so the caller may
// reuse or free the record as soon as this returns. A null record drops the event without a trace.
void reportingTierLog(HalvaneRef handle, uint16_t type, const ReportingTierRecord* record, uint32_t mode) noexcept try {
  if (handle == nullptr || record == nullptr) return;
  submitEvent(handle, "reportingTierLog", 35, type,
              dictionary({{"Tier", PropertyValue::u32(record->tier)},
                          {"Dup", PropertyValue::u32(record->dup)},
                          {"Bundle", PropertyValue::u32(record->bundle)},
                          {"Payload", PropertyValue::u32(record->payload)},
                          {"BitRate", PropertyValue::u32(record->bitRate)},
                          {"Mode", PropertyValue::u32(mode)}}));
} catch (...) {
}

// The collection is read here and not on the reporting queue, so the closure needs no hold on it.
// A null collection sends nothing.
void reportingPerfTimes(HalvaneRef handle, uint16_t type,
                        const std::shared_ptr<TimingCollection>& timings) noexcept try {
  if (handle == nullptr || timings == nullptr) return;
  submitEvent(handle, "reportingPerfTimes", 34, type, payloads::perfTimes(*timings));
} catch (...) {
}

void reportingVideoProp(HalvaneRef handle, uint16_t category, uint16_t type, int32_t width, int32_t height,
                        int32_t frameRate) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingVideoProp", category, type,
              dictionary({{"Width", PropertyValue::i32(width)},
                          {"Height", PropertyValue::i32(height)},
                          {"Framerate", PropertyValue::i32(frameRate)}}));
} catch (...) {
}

void reportingThermal(HalvaneRef handle, uint16_t type, int32_t thermalLevel) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingThermal", 36, type,
              dictionary({{"Thermal", PropertyValue::i32(thermalLevel)}, {"Charging", payloads::yesText()}}));
} catch (...) {
}

// The six counters always form the category 4 message, while finalDTXStats is optional and may be
// null. Both messages carry the same type. The dictionary is built before the closure, so running
// out of memory at that point means neither message is queued.
void reportingDisconnected(HalvaneRef handle, uint16_t type, uint8_t fileUpload, uint8_t roaming, int32_t rxExcessICE,
                           int32_t txExcessICE, int32_t rxExcessRTP, int32_t txExcessRTP,
                           PropertyDictionaryRef finalDTXStats) noexcept try {
  if (handle == nullptr) return;
  PropertyDictionaryRef callStats = dictionary({{"FileUpload", PropertyValue::u8(fileUpload)},
                                                {"Roaming", PropertyValue::u8(roaming)},
                                                {"RxExcessICE", PropertyValue::i32(rxExcessICE)},
                                                {"TxExcessICE", PropertyValue::i32(txExcessICE)},
                                                {"RxExcessRTP", PropertyValue::i32(rxExcessRTP)},
                                                {"TxExcessRTP", PropertyValue::i32(txExcessRTP)}});
  // Both sends in one step, so that no other message of the agent comes between them.
  reporting::submitToAgent(
      handle, "reportingDisconnected",
      [type, dtx = std::move(finalDTXStats), stats = std::move(callStats)](HalvaneAgent&, HalvaneInstance& service) {
        int32_t code = 0;
        // The null test comes first, so without DTX stats nothing is sent as category 80 and
        // nothing is traced. A refusal here is only traced and does not return: the call stats
        // below are sent either way. With both present the service sees 80 and then 4.
        if (dtx != nullptr && !reporting::sendToService(service, 80, type, dtx, &code)) {
          TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                               "reportingDisconnected: error code %d while sending final DTX stats", code);
        }
        if (!reporting::sendToService(service, 4, type, stats, &code)) {
          TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                               "reportingDisconnected: error code %d while sending final call stats", code);
        }
      });
} catch (...) {
}

void reportingVideoPaused(HalvaneRef handle, uint16_t type, bool degraded) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingVideoPaused", 8, type, dictionary({{"Degr", PropertyValue::boolean(degraded)}}));
} catch (...) {
}

void reportingWexaCallStart(HalvaneRef handle, bool send, int64_t time, uint32_t mode, uint32_t nonce) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingWexaCallStart", 39, 0,
              dictionary({{"Send", PropertyValue::boolean(send)},
                          {"Time", PropertyValue::i64(time)},
                          {"Mode", PropertyValue::u32(mode)},
                          {"Nonce", PropertyValue::u32(nonce)}}));
} catch (...) {
}

void reportingRemoteFrameSize(HalvaneRef handle, uint32_t width, uint32_t height) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingRemoteFrameSize", 39, 2,
              dictionary({{"Width", PropertyValue::u32(width)}, {"Height", PropertyValue::u32(height)}}));
} catch (...) {
}

void reportingConnectionType(HalvaneRef handle, uint32_t connectionType) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingConnectionType", 39, 3, dictionary({{"ConnType", PropertyValue::u32(connectionType)}}));
} catch (...) {
}

// Both names go to one payload helper, local first. They have the same type, so swapping them
// would compile and report the two ends the wrong way round.
void reportingLocalAndRemoteInterface(HalvaneRef handle, const char* localInterface,
                                      const char* remoteInterface) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingLocalAndRemoteInterface", 39, 4,
              payloads::localAndRemoteInterface(localInterface, remoteInterface));
} catch (...) {
}

// The six texts are placed in ConnectionTexts by position, so their order must match the order of
// its fields; being all const char*, a swapped pair would compile unnoticed. The vpn value is
// passed by address, which is what distinguishes this payload from that of
// reportingConnectionUpdate. The address is that of a parameter and is valid only until this
// function returns, so the payload helper must not keep it.
void reportingConnectionEstablishment(HalvaneRef handle, uint16_t type, const char* connectionType,
                                      const char* localCandidate, const char* remoteCandidate,
                                      const char* localInterfaceType, const char* remoteInterfaceType,
                                      const char* relayServer, int32_t vpn) noexcept try {
  if (handle == nullptr) return;
  const payloads::ConnectionTexts texts{connectionType,     localCandidate,      remoteCandidate,
                                        localInterfaceType, remoteInterfaceType, relayServer};
  submitEvent(handle, "reportingConnectionEstablishment", 51, type, payloads::connection(texts, &vpn));
} catch (...) {
}

// Takes the same six texts in the same order as reportingConnectionEstablishment, but passes null
// in place of the VPN value, since an update has none to give. The category is 53 instead of 51.
void reportingConnectionUpdate(HalvaneRef handle, uint16_t type, const char* connectionType, const char* localCandidate,
                               const char* remoteCandidate, const char* localInterfaceType,
                               const char* remoteInterfaceType, const char* relayServer) noexcept try {
  if (handle == nullptr) return;
  const payloads::ConnectionTexts texts{connectionType,     localCandidate,      remoteCandidate,
                                        localInterfaceType, remoteInterfaceType, relayServer};
  submitEvent(handle, "reportingConnectionUpdate", 53, type, payloads::connection(texts, nullptr));
} catch (...) {
}

// The type is fixed at 0. The keys begin in lower case, unlike those of the other dictionaries
// written out in these functions, and whoever reads the reports sees them exactly as spelled here.
void reportingHandoverResult(HalvaneRef handle, int32_t codec, const char* captureRule, const char* encodeRule,
                             int32_t localBitrateCap, int32_t remoteBitrateCap) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingHandoverResult", 54, 0,
              dictionary({{"codec", PropertyValue::i32(codec)},
                          {"captureRule", text(captureRule)},
                          {"encodeRule", text(encodeRule)},
                          {"localBitrateCap", PropertyValue::i32(localBitrateCap)},
                          {"remoteBitrateCap", PropertyValue::i32(remoteBitrateCap)}}));
} catch (...) {
}

// The rectangle is taken by value and split into four doubles, so nothing of the caller's is
// referred to once the event is queued.
void reportingVisualRectangle(HalvaneRef handle, uint16_t type, ReportingRect rectangle) noexcept try {
  if (handle == nullptr) return;
  submitEvent(handle, "reportingVisualRectangle", 60, type,
              dictionary({{"OriginX", PropertyValue::f64(rectangle.originX)},
                          {"OriginY", PropertyValue::f64(rectangle.originY)},
                          {"SizeWidth", PropertyValue::f64(rectangle.width)},
                          {"SizeHeight", PropertyValue::f64(rectangle.height)}}));
} catch (...) {
}

void reportingHestorIPCameraEvent(HalvaneRef handle, uint16_t eventType, PropertyDictionaryRef payload) noexcept try {
  if (handle == nullptr) return;
  const std::optional<int32_t> client = reporting::clientTypeOf(handle);
  // Only a known client type other than 13 is refused here: client 11 is traced and dropped. When
  // there is no client type the optional is empty, the test is false, and the handle goes on to
  // submitToAgent, which deals with it. This differs from isWiFiCallingOrIPCamera, where an empty
  // optional means refusal.
  if (client && *client != HalvaneAgent::kClientIPCamera) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX, "%s incompatible client:%d",
                         kHestorIPCameraEventPrototype, *client);
    return;
  }
  // Uses submitToAgent with its own closure instead of submitEvent, so that the failure trace can
  // include the event type. The payload reference is moved into the closure and stays alive until
  // the queue has run it.
  reporting::submitToAgent(handle, "reportingHestorIPCameraEvent",
                           [eventType, payload = std::move(payload)](HalvaneAgent&, HalvaneInstance& service) {
                             int32_t code = 0;
                             // The event type is passed in the category position and the type is
                             // always 0, so an eventType of 5 goes out as category 5, type 0.
                             if (!reporting::sendToService(service, eventType, 0, payload, &code)) {
                               TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                                                    "%s: eventType:%d error code %d.", kHestorIPCameraEventStep,
                                                    eventType, code);
                             }
                           });
} catch (...) {
}

// A client other than 11 or 13 is dropped without a trace, unlike in reportingHestorIPCameraEvent,
// and so is a null sample. The dictionary is handed over as it came, with no keys added, so the
// caller should not change it afterwards.
void reportingWiFiCallingLogMetricSample(HalvaneRef handle, PropertyDictionaryRef sample) noexcept try {
  if (handle == nullptr || !isWiFiCallingOrIPCamera(handle) || sample == nullptr) return;
  submitEvent(handle, "reportingWiFiCallingLogMetricSample", 140, 0, std::move(sample));
} catch (...) {
}

// The client test runs before the payload is built, so calls of other client types cost no
// allocation. The start goes out as category 101 and its counterpart,
// reportingWiFiCallingLogCallEnd, as 102.
void reportingWiFiCallingLogCallStart(HalvaneRef handle, PropertyValueRef callID, int32_t codecID, int32_t aTxR,
                                      int32_t aSR) noexcept try {
  if (handle == nullptr || !isWiFiCallingOrIPCamera(handle)) return;
  submitEvent(handle, "reportingWiFiCallingLogCallStart", 101, 0,
              payloads::wiFiCallingCallStart(callID, codecID, aTxR, aSR));
} catch (...) {
}

// Nothing here checks that a start was reported before. The end carries the caller's callID, so
// pass the same one as for the start if the two are to be matched.
void reportingWiFiCallingLogCallEnd(HalvaneRef handle, PropertyValueRef callID) noexcept try {
  if (handle == nullptr || !isWiFiCallingOrIPCamera(handle)) return;
  submitEvent(handle, "reportingWiFiCallingLogCallEnd", 102, 0, payloads::wiFiCallingCallEnd(callID));
} catch (...) {
}

}  // namespace tamsel
