#include "reporting/UserInfo.h"

#include "trace/Emit.h"

namespace tamsel::reporting {
namespace {

PropertyDictionaryRef table(const HalvaneKeys& keys, const char* clientName, const char* serviceName) {
  return PropertyDictionary::make({{keys.userInfoClientName, PropertyValue::string(clientName)},
                                   {keys.userInfoServiceName, PropertyValue::string(serviceName)}});
}

UserInfoTables build(const HalvaneKeys& keys) {
  if (keys.userInfoClientName == nullptr || keys.userInfoServiceName == nullptr) {
    TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingKx,
                "ReportingKx: the reporting service has no user-info keys; agents go without user info.");
    return {};
  }
  try {
    return {table(keys, "Korvalink", "Vantle"), table(keys, "WiFiCalling", ""), table(keys, "Hestor", "IPCamera")};
  } catch (...) {
    return {};
  }
}

}  // namespace

const UserInfoTables& userInfoTables(const HalvaneKeys& keys) noexcept {
  static const UserInfoTables* const tables = new UserInfoTables(build(keys));
  return *tables;
}

}  // namespace tamsel::reporting
