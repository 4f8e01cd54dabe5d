// The members of the event family that follow a call's course: connecting, connected, cancel,
// disconnected, the call-end error and free-form log entries.
#include <tamsel/reporting/Reporting.h>

#include "platform/DeviceRegistry.h"
#include "platform/Preferences.h"
#include "reporting/EventPayload.h"
#include "reporting/EventSubmission.h"
#include "trace/Emit.h"

namespace tamsel {

using reporting::EventPayload;
using reporting::submitEvent;
using reporting::textValue;

void reportingCancelLog(HalvaneRef agent, uint16_t type, bool skipUserInfo) noexcept {
  if (agent == nullptr) return;
  if (!skipUserInfo) reportingSetUserInfo(agent);
  submitEvent(agent, "reportingCancelLog", 2, type, nullptr);
}

void reportingLog(HalvaneRef agent, uint16_t category, uint16_t type, PropertyValueRef key, const char* value) noexcept {
  if (agent == nullptr) return;
  try {
    PropertyDictionaryRef payload;
    const std::string* keyText = key ? key->stringValue() : nullptr;
    if (keyText != nullptr && value != nullptr && *value != '\0') {
      payload = PropertyDictionary::make({{*keyText, textValue(value)}});
    }
    submitEvent(agent, "reportingLog", category, type, std::move(payload));
  } catch (...) {
  }
}

namespace {
void traceCallEndErrorRefused(const char*, int32_t code) {
  TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX, "reportingError: error code %d.", code);
}
}  // namespace

void reportingCallEndError(HalvaneRef agent, uint16_t callEndError, uint16_t term) noexcept {
  if (agent == nullptr) return;
  try {
    submitEvent(agent, "reportingCallEndError", 39, 1,
                EventPayload(2).add("CallEndError", PropertyValue::u16(callEndError)).add("Term", PropertyValue::u16(term)).build(),
                traceCallEndErrorRefused);
  } catch (...) {
  }
}

void reportingConnected(HalvaneRef agent, uint16_t type, const char* interface, int32_t upgrade) noexcept {
  if (agent == nullptr) return;
  try {
    PropertyValueRef cannedReplay = platform::copyAppPreferenceValue("cannedReplay", platform::kEngineDomain);
    submitEvent(agent, "reportingConnected", 6, type,
                EventPayload(4)
                    .add("Carrier", PropertyValue::string("Unavailable"))
                    .add("CannedRelay", cannedReplay ? std::move(cannedReplay) : PropertyValue::string("missing"))
                    .add("Interface", textValue(interface))
                    .add("Upgrade", PropertyValue::string(upgrade != 0 ? "Yes" : "No"))
                    .build());
  } catch (...) {
  }
}

void reportingConnecting(HalvaneRef agent, uint16_t type) noexcept {
  if (agent == nullptr) return;
  try {
    reportingSetUserInfo(agent);
    platform::BootOptions boot = platform::readBootOptions();
    if (!boot.nodeExists) {
      TAMSEL_EMIT(trace::kLevelWarning, trace::kFileReportingKx, "No registry entry for %s", boot.path.c_str());
    }
    PropertyValueRef arguments =
        boot.bootArguments ? PropertyValue::string(std::move(*boot.bootArguments)) : PropertyValue::string("Unavailable");
    submitEvent(agent, "reportingConnecting", 1, type, EventPayload(1).add("BootArgs", std::move(arguments)).build());
  } catch (...) {
  }
}

void reportingDisconnected(HalvaneRef agent, uint16_t type, uint8_t fileUpload, uint8_t roaming, int32_t rxExcessICE,
                           int32_t txExcessICE, int32_t rxExcessRTP, int32_t txExcessRTP,
                           PropertyDictionaryRef finalDTXStats) noexcept {
  if (agent == nullptr) return;
  try {
    PropertyDictionaryRef callStats = EventPayload(6)
                                          .add("FileUpload", PropertyValue::u8(fileUpload))
                                          .add("Roaming", PropertyValue::u8(roaming))
                                          .add("RxExcessICE", PropertyValue::i32(rxExcessICE))
                                          .add("TxExcessICE", PropertyValue::i32(txExcessICE))
                                          .add("RxExcessRTP", PropertyValue::i32(rxExcessRTP))
                                          .add("TxExcessRTP", PropertyValue::i32(txExcessRTP))
                                          .build();
    reporting::submitToAgent(
        agent, "reportingDisconnected",
        [type, callStats = std::move(callStats), dtx = std::move(finalDTXStats)](HalvaneAgent&, HalvaneInstance& instance) {
          int32_t code = 0;
          if (dtx && !reporting::sendToService(instance, 80, type, dtx, &code)) {
            TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                                 "reportingDisconnected: error code %d while sending final DTX stats", code);
          }
          code = 0;
          if (!reporting::sendToService(instance, 4, type, callStats, &code)) {
            TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                                 "reportingDisconnected: error code %d while sending final call stats", code);
          }
        });
  } catch (...) {
  }
}

}  // namespace tamsel
