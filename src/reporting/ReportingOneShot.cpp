// reportingClassSendMsgToServer: one message without an agent, through the service's class.
#include <tamsel/reporting/Reporting.h>

#include "reporting/ServiceBoundary.h"
#include "reporting/ServiceLoading.h"

namespace tamsel {
namespace {

constexpr const char* kSignature =
    "bool reportingClassSendMsgToServer(uint32_t, uint16_t, uint16_t, uint16_t, PropertyDictionaryRef)";
constexpr int32_t kOneShotClientType = 7;

}  // namespace

// Runs wholly on the caller's thread, with no handle and no queue. The function-level try turns an
// exception thrown while the session info is built, such as a failed allocation, into false;
// without it the noexcept would end the process.
bool reportingClassSendMsgToServer(uint32_t callID, uint16_t /*unused*/, uint16_t category, uint16_t type,
                                   PropertyDictionaryRef payload) noexcept try {
  // Has to come first: the class pointer is dereferenced and the keys are used below with no
  // further check.
  if (!reporting::_validClassAndSymbols()) return false;
  const reporting::HalvaneService& service = reporting::_reportingKxRunOnce();
  const reporting::HalvaneKeys& keys = service.keys;
  // Unlike an agent's session, "require user info" goes as the number 0.
  const PropertyDictionaryRef sessionInfo = PropertyDictionary::make({
      {keys.sessionInfoClientType, PropertyValue::i32(kOneShotClientType)},
      {keys.sessionInfoClientVersion,
       PropertyValue::string(reporting::serviceVersion(*service.halvaneClass, kSignature))},
      {keys.sessionInfoSessionID, PropertyValue::u32(callID)},
      {keys.sessionInfoBatchEvent, PropertyValue::i32(0)},
      {keys.sessionInfoRequireUserInfo, PropertyValue::i32(0)},
  });
  // An exception from the plugin gives false here. The two nulls are the user info and the error
  // slot, so a refusal brings back no details.
  return reporting::callService("sendOneMessageWithSessionInfo:userInfo:category:type:payload:error:", false, [&] {
    return service.halvaneClass->sendOneMessageWithSessionInfo_userInfo_category_type_payload_error(
        sessionInfo, nullptr, category, type, std::move(payload), nullptr);
  });
} catch (...) {
  return false;
}

}  // namespace tamsel
