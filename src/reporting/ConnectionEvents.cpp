// The members of the event family about the connection: its type, the interfaces, its
// establishment and updates, and handovers.
#include <tamsel/reporting/Reporting.h>

#include "reporting/EventPayload.h"
#include "reporting/EventSubmission.h"
#include "trace/Emit.h"

namespace tamsel {

using reporting::EventPayload;
using reporting::submitEvent;
using reporting::textValue;

namespace {

// The six texts that establishment and updates share, in their order.
EventPayload& addConnectionTexts(EventPayload& payload, const char* connectionType, const char* localCandidate,
                                 const char* remoteCandidate, const char* localInterfaceType,
                                 const char* remoteInterfaceType, const char* relayServer) {
  // textValue gives null for a null text and add then skips the entry, so a payload can hold fewer
  // than six texts. With only relayServer null, for example, the first five remain in this order.
  return payload.add("ConnectionType", textValue(connectionType))
      .add("LocalCandidate", textValue(localCandidate))
      .add("RemoteCandidate", textValue(remoteCandidate))
      .add("LocalInterfaceType", textValue(localInterfaceType))
      .add("RemoteInterfaceType", textValue(remoteInterfaceType))
      .add("relayServer", textValue(relayServer));
}

}  // namespace

void reportingConnectionType(HalvaneRef agent, uint32_t connectionType) noexcept {
  if (agent == nullptr) return;
  try {
    // Shares category 39 with reportingLocalAndRemoteInterface; the message type tells them apart,
    // 3 here and 4 there.
    submitEvent(agent, "reportingConnectionType", 39, 3,
                EventPayload(1).add("ConnType", PropertyValue::u32(connectionType)).build());
  } catch (...) {
  }
}

void reportingLocalAndRemoteInterface(HalvaneRef agent, const char* localInterface, const char* remoteInterface) noexcept {
  if (agent == nullptr) return;
  try {
    // Both names are checked before anything is built, so two null names give two warnings, local
    // first, and the event is still sent.
    if (localInterface == nullptr) {
      TAMSEL_EMIT(trace::kLevelWarning, trace::kFileReportingKx, "Tried to report NULL localInterface to backends");
    }
    if (remoteInterface == nullptr) {
      TAMSEL_EMIT(trace::kLevelWarning, trace::kFileReportingKx, "Tried to report NULL remoteInterface to backends");
    }
    // The substitution has to happen before textValue, which would turn a null name into a missing
    // entry. Only null becomes "Unknown"; an empty name is sent as empty text.
    submitEvent(agent, "reportingLocalAndRemoteInterface", 39, 4,
                EventPayload(2)
                    .add("LocalInterface", textValue(localInterface != nullptr ? localInterface : "Unknown"))
                    .add("RemoteInterface", textValue(remoteInterface != nullptr ? remoteInterface : "Unknown"))
                    .build());
  } catch (...) {
  }
}

// Sends category 51 with the caller's type as the message type. Its payload is that of
// reportingConnectionUpdate plus a closing "VPN" entry.
void reportingConnectionEstablishment(HalvaneRef agent, uint16_t type, const char* connectionType,
                                      const char* localCandidate, const char* remoteCandidate,
                                      const char* localInterfaceType, const char* remoteInterfaceType,
                                      const char* relayServer, int32_t vpn) noexcept {
  if (agent == nullptr) return;
  try {
    // A named object is needed because addConnectionTexts takes a non-const reference, which
    // cannot bind to a temporary. The 7 reserves room for six texts and "VPN"; it is a capacity,
    // not a required count.
    EventPayload payload(7);
    // The helper returns the same payload, so "VPN" lands after the texts. A vpn of 0 is still
    // added, as add tests the value reference and not the number inside it.
    addConnectionTexts(payload, connectionType, localCandidate, remoteCandidate, localInterfaceType,
                       remoteInterfaceType, relayServer)
        .add("VPN", PropertyValue::i32(vpn));
    // build moves the entries out of the payload, so it should be called once, after the last add.
    submitEvent(agent, "reportingConnectionEstablishment", 51, type, payload.build());
  } catch (...) {
  }
}

// Sends category 53 with the caller's type and the six shared texts. It takes no VPN argument, so
// the payload has no such entry.
void reportingConnectionUpdate(HalvaneRef agent, uint16_t type, const char* connectionType, const char* localCandidate,
                               const char* remoteCandidate, const char* localInterfaceType,
                               const char* remoteInterfaceType, const char* relayServer) noexcept {
  if (agent == nullptr) return;
  try {
    EventPayload payload(6);
    addConnectionTexts(payload, connectionType, localCandidate, remoteCandidate, localInterfaceType,
                       remoteInterfaceType, relayServer);
    submitEvent(agent, "reportingConnectionUpdate", 53, type, payload.build());
  } catch (...) {
  }
}

void reportingHandoverResult(HalvaneRef agent, int32_t codec, const char* captureRule, const char* encodeRule,
                             int32_t localBitrateCap, int32_t remoteBitrateCap) noexcept {
  if (agent == nullptr) return;
  try {
    // Null rules drop out of the payload while the codec and both bitrate caps stay: with
    // captureRule null, encodeRule directly follows codec. The temporary EventPayload lives until
    // the whole call expression ends, which keeps the chained references valid.
    submitEvent(agent, "reportingHandoverResult", 54, 0,
                EventPayload(5)
                    .add("codec", PropertyValue::i32(codec))
                    .add("captureRule", textValue(captureRule))
                    .add("encodeRule", textValue(encodeRule))
                    .add("localBitrateCap", PropertyValue::i32(localBitrateCap))
                    .add("remoteBitrateCap", PropertyValue::i32(remoteBitrateCap))
                    .build());
  } catch (...) {
  }
}

}  // namespace tamsel
