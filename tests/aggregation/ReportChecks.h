// Helpers of the aggregation tests: building dictionaries, checking reports entry by entry, and a
// preferences store that fixes the statistics period.
#ifndef TAMSEL_TESTS_AGGREGATION_REPORTCHECKS_H
#define TAMSEL_TESTS_AGGREGATION_REPORTCHECKS_H

#include <tamsel/common/PropertyValue.h>

#include "platform/PreferencesSandbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tamsel::tests {

using Entries = std::vector<PropertyDictionary::Entry>;

inline PropertyDictionaryRef dict(Entries entries) {
  return PropertyDictionary::make(std::move(entries));
}

// The expected text of a histogram of bucketCount buckets with the given non-zero counts.
inline std::string histogramText(uint32_t bucketCount, std::map<uint32_t, uint32_t> counts) {
  std::string text;
  for (uint32_t i = 0; i < bucketCount; ++i) {
    if (i != 0) text += ',';
    if (auto it = counts.find(i); it != counts.end()) text += std::to_string(it->second);
  }
  return text;
}

// An expected report entry: an unsigned 32-bit number or a text.
using Expected = std::variant<uint32_t, std::string>;
using ExpectedReport = std::vector<std::pair<std::string, Expected>>;

// Checks every expected entry (kind and value) and that the report has no other entry.
inline void expectReport(const PropertyDictionaryRef& report, const ExpectedReport& expected) {
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->size(), expected.size());
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    const PropertyValue* actual = report->find(key);
    ASSERT_NE(actual, nullptr);
    if (const auto* number = std::get_if<uint32_t>(&value)) {
      EXPECT_EQ(actual->kind(), PropertyValue::Kind::U32);
      EXPECT_EQ(actual->integerValue(), int64_t{*number});
    } else {
      ASSERT_EQ(actual->kind(), PropertyValue::Kind::String);
      EXPECT_EQ(*actual->stringValue(), std::get<std::string>(value));
    }
  }
}

// The number under key of a report (fails the test when it is not an unsigned 32-bit number).
inline uint32_t reportU32(const PropertyDictionaryRef& report, const std::string& key) {
  const PropertyValue* value = report ? report->find(key) : nullptr;
  EXPECT_NE(value, nullptr) << key;
  if (!value) return 0;
  EXPECT_EQ(value->kind(), PropertyValue::Kind::U32) << key;
  return static_cast<uint32_t>(value->integerValue().value_or(0));
}

inline std::string reportString(const PropertyDictionaryRef& report, const std::string& key) {
  const PropertyValue* value = report ? report->find(key) : nullptr;
  EXPECT_NE(value, nullptr) << key;
  const std::string* text = value ? value->stringValue() : nullptr;
  EXPECT_NE(text, nullptr) << key;
  return text ? *text : std::string();
}

// A preferences store of the test's own whose reporting interval and frequency are fixed.
class ReportingPeriodSandbox {
 public:
  explicit ReportingPeriodSandbox(int interval = 1, int frequency = 5) {
    set(interval, frequency);
  }
  void set(int interval, int frequency) {
    PreferencesSandbox::writeFile(
        sandbox_.userFile("org.drevin.Korvo"),
        "{\"ReportingUpdateInterval\": " + std::to_string(interval) +
            ", \"ReportingFrequency\": " + std::to_string(frequency) + "}");
  }

 private:
  PreferencesSandbox sandbox_;
};

}  // namespace tamsel::tests

#endif
