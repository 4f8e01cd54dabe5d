// The three user-info tables an agent hands the reporting service, built once per process.
#ifndef TAMSEL_REPORTING_USERINFO_H
#define TAMSEL_REPORTING_USERINFO_H

#include <tamsel/common/PropertyValue.h>

#include "reporting/ServiceLoading.h"

namespace tamsel::reporting {

struct UserInfoTables {
  PropertyDictionaryRef vantleUserInfo;
  PropertyDictionaryRef WiFiCallingUserInfo;
  PropertyDictionaryRef hestorUserInfo;
};

// Built at the first call from the service's two user-info keys and kept for the process. When
// the service lacks either key the tables cannot be built: each is none (agents then go without
// user info), traced once at INFO. Any thread.
const UserInfoTables& userInfoTables(const HalvaneKeys& keys) noexcept;

}  // namespace tamsel::reporting

#endif
