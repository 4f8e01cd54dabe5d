#include "aggregation/ReportValues.h"

#include "aggregation/DecimalText.h"
#include "common/Truncation.h"

namespace tamsel::aggregation {

PropertyValueRef reportNumber(double value) { return PropertyValue::u32(truncatedLow32(value)); }

int32_t reportInteger(const PropertyDictionary& report, std::string_view key) noexcept {
  const PropertyValue* value = report.find(key);
  if (!value) return 0;
  uint32_t bits = 0;
  switch (value->kind()) {
    case PropertyValue::Kind::Float:
    case PropertyValue::Kind::Double:
      bits = truncatedLow32(value->doubleValue().value_or(0.0));
      break;
    case PropertyValue::Kind::String:
      bits = leadingDecimalInteger(*value->stringValue());
      break;
    default:
      bits = static_cast<uint32_t>(value->integerValue().value_or(0));
      break;
  }
  return static_cast<int32_t>(bits);
}

std::optional<std::string_view> reportText(const PropertyDictionary& report,
                                           std::string_view key) noexcept {
  const PropertyValue* value = report.find(key);
  const std::string* text = value ? value->stringValue() : nullptr;
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace tamsel::aggregation
