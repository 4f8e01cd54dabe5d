// reportingClassSendMsgToServer: one message for a call, without an agent, through the service's
// class operation.
#include <tamsel/reporting/Reporting.h>

#include "reporting/ServiceBoundary.h"
#include "reporting/ServiceLoading.h"

namespace tamsel {

bool reportingClassSendMsgToServer(uint32_t callID, uint16_t /*unused*/, uint16_t category, uint16_t type,
                                   PropertyDictionaryRef payload) noexcept {
  // Has to come first: the code below dereferences service.halvaneClass without testing it.
  if (!reporting::_validClassAndSymbols()) return false;
  const reporting::HalvaneService& service = reporting::_reportingKxRunOnce();
  try {
    std::string version = reporting::serviceVersion(
        *service.halvaneClass,
        "bool reportingClassSendMsgToServer(uint32_t, uint16_t, uint16_t, uint16_t, PropertyDictionaryRef)");
    // The 7 equals HalvaneAgent::kClientVideoCall. The function takes no client type, so the
    // session is described the same way for each caller.
    PropertyDictionaryRef session = reporting::sessionInfo(service.keys, callID, 7, std::move(version), PropertyValue::i32(0));
    // The closure moves the payload out, so it must not run twice. The service's error argument is
    // null, so a refusal comes back as false without a code.
    return reporting::callService(
        "sendOneMessageWithSessionInfo:userInfo:category:type:payload:error:", false, [&] {
          return service.halvaneClass->sendOneMessageWithSessionInfo_userInfo_category_type_payload_error(
              session, nullptr, category, type, std::move(payload), nullptr);
        });
  } catch (...) {
    return false;
  }
}

}  // namespace tamsel
