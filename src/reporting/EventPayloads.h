// The payloads of the event reporting family that need more than their arguments boxed: each
// builds the entries of its message in their fixed order, with their fixed kinds. Pure functions
// of their arguments (and, where named, of one platform read); any thread.
#ifndef TAMSEL_REPORTING_EVENTPAYLOADS_H
#define TAMSEL_REPORTING_EVENTPAYLOADS_H

#include <tamsel/common/PropertyValue.h>
#include <tamsel/timing/TimingCollection.h>

#include <array>
#include <cstdint>
#include <initializer_list>

namespace tamsel::payloads {

// A payload of the given entries, in order. Builders pass distinct keys and no null values, which
// the dictionary keeps without copying.
PropertyDictionaryRef dictionary(std::initializer_list<PropertyDictionary::Entry> entries);

// A string value from a caller's zero-terminated text: ill-formed UTF-8 replaced by U+FFFD, and
// a null pointer read as the empty text, so the message keeps its fixed keys.
PropertyValueRef text(const char* zeroTerminated);

// Fixed texts, built once and shared by every payload.
const PropertyValueRef& unavailableText();
const PropertyValueRef& yesText();

// "Carrier" "Unavailable", "CannedRelay" the preference value (or "missing"), "Interface",
// "Upgrade" "Yes"/"No".
PropertyDictionaryRef connected(PropertyValueRef cannedReplay, const char* interface, int32_t upgrade);

// One entry, key -> text of value; none when the value is null or empty, or the key is not a
// string.
PropertyDictionaryRef log(const PropertyValueRef& key, const char* value);

// The fifteen names of the timing keys, by key.
inline constexpr std::array<const char*, 15> kTimingKey{
    "ICE",     "StartSIP",     "SIP",      "StartSKE", "SKE",       "Audio",      "Video",          "FirstFrame",
    "GetBlob", "GetBlobRelay", "ICERelay", "DTLS",     "StartConn", "ULMConnect", "TotalConnection"};
// For each key 0..14 present and valid in the collection, its name -> the last interval in
// milliseconds, single precision. Waits for the collection's queue.
PropertyDictionaryRef perfTimes(TimingCollection& timings);

// "BootArgs": the boot arguments of the device registry, or "Unavailable". A missing
// boot-options node is traced (WARNING, "No registry entry for " and the path tried).
PropertyDictionaryRef bootArgs();

// The six texts of reportingConnectionEstablishment and reportingConnectionUpdate, in order.
struct ConnectionTexts {
  const char* connectionType;
  const char* localCandidate;
  const char* remoteCandidate;
  const char* localInterfaceType;
  const char* remoteInterfaceType;
  const char* relayServer;
};
// The six text entries, then "VPN" when vpn is given.
PropertyDictionaryRef connection(const ConnectionTexts& texts, const int32_t* vpn);

// "LocalInterface", "RemoteInterface"; a null name becomes "Unknown" after its WARNING trace,
// local first.
PropertyDictionaryRef localAndRemoteInterface(const char* local, const char* remote);

// "CallID" the caller's string value (or "0" after an ERROR trace when it is none), "CodecID",
// "ATxR", "ASR".
PropertyDictionaryRef wiFiCallingCallStart(const PropertyValueRef& callID, int32_t codecID, int32_t aTxR, int32_t aSR);
// "CallID" the caller's string value; empty when it is none.
PropertyDictionaryRef wiFiCallingCallEnd(const PropertyValueRef& callID);

// A caller's string argument: the value when it holds a string, else null (none).
inline const PropertyValueRef* stringArgument(const PropertyValueRef& value) {
  return value != nullptr && value->stringValue() != nullptr ? &value : nullptr;
}

}  // namespace tamsel::payloads

#endif
