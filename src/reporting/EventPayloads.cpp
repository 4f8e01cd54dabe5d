/*
 * Builds ready-made payload dictionaries for event messages and sends nothing itself. Payloads
 * with a fixed set of keys go through dictionary, while those with optional entries fill a mutable
 * dictionary key by key. Caller texts pass through text, which turns null into empty text, and
 * property arguments that must be strings are filtered by stringArgument. Most builders depend
 * only on their arguments, but bootArgs reads the device registry and perfTimes queries a timing
 * collection.
 */
#include "reporting/EventPayloads.h"

#include "common/Utf8.h"
#include "platform/DeviceRegistry.h"
#include "trace/Emit.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::payloads {
namespace {

// Fixed texts are built once; payloads share them (values are immutable).
#define TAMSEL_FIXED_TEXT(function, literal)                              \
  const PropertyValueRef& function() {                                    \
    static const PropertyValueRef value = PropertyValue::string(literal); \
    return value;                                                         \
  }
// Each function-local static is built on first use, and the language makes that initialisation
// thread-safe. These four stay private to this file, whereas the two after the namespace are
// declared in the header.
TAMSEL_FIXED_TEXT(noText, "No")
TAMSEL_FIXED_TEXT(missingText, "missing")
TAMSEL_FIXED_TEXT(unknownText, "Unknown")
TAMSEL_FIXED_TEXT(zeroCallIdentifierText, "0")

}  // namespace

TAMSEL_FIXED_TEXT(unavailableText, "Unavailable")
TAMSEL_FIXED_TEXT(yesText, "Yes")
#undef TAMSEL_FIXED_TEXT

PropertyDictionaryRef dictionary(std::initializer_list<PropertyDictionary::Entry> entries) {
  // Distinct keys and no null values: the dictionary keeps this vector as it is.
  return PropertyDictionary::make(std::vector<PropertyDictionary::Entry>(entries));
}

PropertyValueRef text(const char* zeroTerminated) {
  return PropertyValue::string(
      repairedUtf8(zeroTerminated != nullptr ? std::string_view(zeroTerminated) : std::string_view()));
}

PropertyDictionaryRef connected(PropertyValueRef cannedReplay, const char* interface, int32_t upgrade) {
  return dictionary({{"Carrier", unavailableText()},
                     {"CannedRelay", cannedReplay != nullptr ? std::move(cannedReplay) : missingText()},
                     {"Interface", text(interface)},
                     {"Upgrade", upgrade != 0 ? yesText() : noText()}});
}

PropertyDictionaryRef log(const PropertyValueRef& key, const char* value) {
  const PropertyValueRef* keyText = stringArgument(key);
  // Null here means there is no payload at all, unlike wiFiCallingCallEnd, which answers an
  // unusable argument with an empty dictionary.
  if (keyText == nullptr || value == nullptr || value[0] == '\0') return nullptr;
  return dictionary({{*(*keyText)->stringValue(), text(value)}});
}

PropertyDictionaryRef perfTimes(TimingCollection& timings) {
  auto payload = MutablePropertyDictionary::make();
  // The key doubles as the index into kTimingKey, so key 2 is reported as "SIP"; reordering that
  // array would relabel the timings.
  for (int32_t key = 0; key < static_cast<int32_t>(kTimingKey.size()); ++key) {
    if (!timings.hasKey(key) || !timings.isValidTimingForKey(key)) continue;
    // Scales seconds to milliseconds: an interval of 0.25 becomes 250.
    payload->set(kTimingKey[static_cast<std::size_t>(key)], PropertyValue::f32(timings.timingForKey(key) * 1000.0f));
  }
  return payload;
}

PropertyDictionaryRef bootArgs() {
  PropertyValueRef value;
  if (const platform::RegistryService node = platform::bootOptionsNode()) {
    value = platform::copyRegistryProperty(node, platform::kRegistryBootArgs);
  } else {
    const std::string path = platform::bootOptionsNodePath();
    TAMSEL_EMIT(trace::kLevelWarning, trace::kFileReportingKx, "No registry entry for %s", path.c_str());
  }
  // The value is null when the node is missing or when the property read gave nothing; both end as
  // "Unavailable", but only the missing node is traced.
  return dictionary({{"BootArgs", value != nullptr ? std::move(value) : unavailableText()}});
}

PropertyDictionaryRef connection(const ConnectionTexts& texts, const int32_t* vpn) {
  auto payload = MutablePropertyDictionary::make();
  payload->set("ConnectionType", text(texts.connectionType));
  payload->set("LocalCandidate", text(texts.localCandidate));
  payload->set("RemoteCandidate", text(texts.remoteCandidate));
  payload->set("LocalInterfaceType", text(texts.localInterfaceType));
  payload->set("RemoteInterfaceType", text(texts.remoteInterfaceType));
  payload->set("relayServer", text(texts.relayServer));
  // The pointer separates "not given" from zero: a null vpn omits the entry, while a pointer to 0
  // adds "VPN" with 0.
  if (vpn != nullptr) payload->set("VPN", PropertyValue::i32(*vpn));
  return payload;
}

PropertyDictionaryRef localAndRemoteInterface(const char* local, const char* remote) {
  if (local == nullptr)
    TAMSEL_EMIT(trace::kLevelWarning, trace::kFileReportingKx, "Tried to report NULL localInterface to backends");
  if (remote == nullptr)
    TAMSEL_EMIT(trace::kLevelWarning, trace::kFileReportingKx, "Tried to report NULL remoteInterface to backends");
  // The null test comes before text, which would otherwise turn a null name into empty text
  // instead of "Unknown".
  return dictionary({{"LocalInterface", local != nullptr ? text(local) : unknownText()},
                     {"RemoteInterface", remote != nullptr ? text(remote) : unknownText()}});
}

PropertyDictionaryRef wiFiCallingCallStart(const PropertyValueRef& callID, int32_t codecID, int32_t aTxR, int32_t aSR) {
  const PropertyValueRef* given = stringArgument(callID);
  // Covers a null reference as well as a value of another kind, such as a number; both are traced
  // and sent as "0".
  if (given == nullptr) {
    TAMSEL_EMIT(trace::kLevelError, trace::kFileReportingKx, "Call ID is nil - substituting with '0'");
  }
  return dictionary({{"CallID", given != nullptr ? *given : zeroCallIdentifierText()},
                     {"CodecID", PropertyValue::i32(codecID)},
                     {"ATxR", PropertyValue::i32(aTxR)},
                     {"ASR", PropertyValue::i32(aSR)}});
}

PropertyDictionaryRef wiFiCallingCallEnd(const PropertyValueRef& callID) {
  const PropertyValueRef* given = stringArgument(callID);
  // given points at the caller's own reference, so it is valid only during this call; the entry
  // takes its own copy of that reference.
  return given != nullptr ? dictionary({{"CallID", *given}}) : dictionary({});
}

}  // namespace tamsel::payloads
