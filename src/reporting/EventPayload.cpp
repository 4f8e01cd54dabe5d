/*
 * Turns a caller's C string into a payload value, repairing malformed UTF-8.
 */
#include "reporting/EventPayload.h"

#include "common/Utf8.h"

namespace tamsel::reporting {

PropertyValueRef textValue(const char* text) {
  if (text == nullptr) return nullptr;
  return PropertyValue::string(repairedUtf8(text));
}

}  // namespace tamsel::reporting
