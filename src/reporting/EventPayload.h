// Building the payloads of the event reporting family on the caller's thread.
#ifndef TAMSEL_REPORTING_EVENTPAYLOAD_H
#define TAMSEL_REPORTING_EVENTPAYLOAD_H

#include <tamsel/common/PropertyValue.h>

#include <string>
#include <utility>
#include <vector>

namespace tamsel::reporting {

// A string value from a caller's NUL-terminated UTF-8 text, ill-formed sequences as U+FFFD;
// null for a null text.
PropertyValueRef textValue(const char* text);

// Entries in the order they are added; a null value leaves its entry out.
class EventPayload {
 public:
  explicit EventPayload(std::size_t expected = 4) { entries_.reserve(expected); }
  EventPayload& add(const char* key, PropertyValueRef value) {
    if (value) entries_.emplace_back(key, std::move(value));
    return *this;
  }
  PropertyDictionaryRef build() { return PropertyDictionary::make(std::move(entries_)); }

 private:
  std::vector<PropertyDictionary::Entry> entries_;
};

}  // namespace tamsel::reporting

#endif
