#include <tamsel/reporting/ReportingDefaults.h>

#include "platform/Preferences.h"
#include "trace/Emit.h"

#include <algorithm>
#include <limits>

namespace tamsel {
namespace {

constexpr int32_t kLowest = 1;
constexpr int32_t kHighest = 10;

bool isInteger(PropertyValue::Kind kind) {
  switch (kind) {
    case PropertyValue::Kind::U8:
    case PropertyValue::Kind::U16:
    case PropertyValue::Kind::U32:
    case PropertyValue::Kind::I32:
    case PropertyValue::Kind::I64:
      return true;
    default:
      return false;
  }
}

int32_t saturatedInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int32_t engineIntegerInRange(const char* key, int32_t fallback) {
  int32_t value = fallback;
  PropertyValueRef stored = platform::copyAppPreferenceValue(key, platform::kEngineDomain);
  if (stored != nullptr && isInteger(stored->kind())) value = saturatedInt32(stored->integerValue().value_or(fallback));
  return std::clamp(value, kLowest, kHighest);
}

}  // namespace

void reportingGetDefaults(int32_t* interval, int32_t* frequency) noexcept {
  if (interval == nullptr || frequency == nullptr) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX, "reportingGetDefaults: pointers can't be NULL");
    return;
  }
  *interval = engineIntegerInRange("ReportingUpdateInterval", 1);
  *frequency = engineIntegerInRange("ReportingFrequency", 5);
}

}  // namespace tamsel
