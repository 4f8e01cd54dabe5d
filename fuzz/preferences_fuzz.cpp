// The preferences reader on arbitrary bytes: it must accept exactly the JSON texts that
// nlohmann's own ordered parser accepts (within the nesting limit) and give the same value; its
// value then goes to a PropertyValue and back.
#include "platform/PreferenceJson.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

int depthOf(const tamsel::platform::PreferenceJson& json) {
  if (!json.is_structured()) return 0;
  int deepest = 0;
  for (const auto& member : json) deepest = std::max(deepest, depthOf(member));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tamsel::platform::PreferenceJson;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = tamsel::platform::parsePreferenceJson(text);
  const PreferenceJson theirs = PreferenceJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (theirs.is_discarded()) {
    if (ours) std::abort();
    return 0;
  }
  if (depthOf(theirs) > tamsel::platform::kMaxPreferenceDepth) {
    if (ours) std::abort();
    return 0;
  }
  if (!ours || *ours != theirs) std::abort();
  if (tamsel::PropertyValueRef value = tamsel::platform::preferenceValueFromJson(*ours)) {
    // Refused only for a number out of double's range (read as infinite); the result is not
    // compared, as JSON null members are left out of the value.
    PreferenceJson back;
    static_cast<void>(tamsel::platform::preferenceJsonFromValue(*value, back, /*depth=*/0));
  }
  return 0;
}
