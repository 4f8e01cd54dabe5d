#include <tamsel/reporting/ReportingDefaults.h>

#include "platform/Preferences.h"
#include "platform/PreferencesSandbox.h"
#include "trace/StreamCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tamsel {
namespace {

using tests::PreferencesSandbox;

const std::string kEngine = platform::kEngineDomain;

class ReportingDefaultsTest : public ::testing::Test {
 protected:
  PreferencesSandbox sandbox;
};

struct DefaultsCase {
  const char* name;
  const char* engineFile;  // the current user's engine preferences; null: no file
  int32_t interval;
  int32_t frequency;
};

TEST_F(ReportingDefaultsTest, ValuesAreReadAndKeptWithinOneToTen) {
  const DefaultsCase cases[] = {
      {"no file", nullptr, 1, 5},
      {"no keys", R"({"Other": 3})", 1, 5},
      {"in range", R"({"ReportingUpdateInterval": 7, "ReportingFrequency": 2})", 7, 2},
      {"limits", R"({"ReportingUpdateInterval": 1, "ReportingFrequency": 10})", 1, 10},
      {"zero and negative", R"({"ReportingUpdateInterval": 0, "ReportingFrequency": -3})", 1, 1},
      {"above ten", R"({"ReportingUpdateInterval": 25, "ReportingFrequency": 11})", 10, 10},
      // Beyond 32 bits the nearest 32-bit limit counts: the low bits would be 1 and 10.
      {"beyond 32 bits", R"({"ReportingUpdateInterval": 4294967297, "ReportingFrequency": -4294967286})", 10, 1},
      {"beyond 64 bits", R"({"ReportingUpdateInterval": 18446744073709551615})", 1, 5},
      {"not integers", R"({"ReportingUpdateInterval": 3.0, "ReportingFrequency": "7"})", 1, 5},
      {"boolean and null", R"({"ReportingUpdateInterval": true, "ReportingFrequency": null})", 1, 5},
      {"containers", R"({"ReportingUpdateInterval": [4], "ReportingFrequency": {"v": 4}})", 1, 5},
      {"malformed file", R"({"ReportingUpdateInterval": 4,)", 1, 5},
  };
  for (const DefaultsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(sandbox.userFile(kEngine));
    if (c.engineFile != nullptr) sandbox.writeFile(sandbox.userFile(kEngine), c.engineFile);
    int32_t interval = -100;
    int32_t frequency = -100;
    reportingGetDefaults(&interval, &frequency);
    EXPECT_EQ(interval, c.interval);
    EXPECT_EQ(frequency, c.frequency);
  }
}

TEST_F(ReportingDefaultsTest, EveryScopeOfTheEngineDomainCounts) {
  sandbox.writeFile(sandbox.systemFile(kEngine), R"({"ReportingUpdateInterval": 2, "ReportingFrequency": 3})");
  sandbox.writeFile(sandbox.hostFile(kEngine), R"({"ReportingFrequency": 9})");
  sandbox.writeFile(sandbox.userFile("other.Domain"), R"({"ReportingUpdateInterval": 8})");
  int32_t interval = 0;
  int32_t frequency = 0;
  reportingGetDefaults(&interval, &frequency);
  EXPECT_EQ(interval, 2);
  EXPECT_EQ(frequency, 9);
}

TEST_F(ReportingDefaultsTest, ValuesAreReadAfreshAtEveryCall) {
  int32_t interval = 0;
  int32_t frequency = 0;
  reportingGetDefaults(&interval, &frequency);
  EXPECT_EQ(interval, 1);
  ASSERT_TRUE(platform::setPreferenceValue("ReportingUpdateInterval", PropertyValue::i32(4), kEngine,
                                           platform::PreferenceHost::Any));
  reportingGetDefaults(&interval, &frequency);
  EXPECT_EQ(interval, 4);
}

TEST_F(ReportingDefaultsTest, NullPointerWritesNothingAndTracesAnError) {
  sandbox.writeFile(sandbox.userFile(kEngine), R"({"ReportingUpdateInterval": 7, "ReportingFrequency": 2})");
  tamsel::testing::StreamCapture capture(0);
  int32_t value = -100;
  reportingGetDefaults(&value, nullptr);
  EXPECT_EQ(value, -100);
  reportingGetDefaults(nullptr, &value);
  EXPECT_EQ(value, -100);
  reportingGetDefaults(nullptr, nullptr);

  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u) << capture.text();
  for (const std::string& line : lines) {
    EXPECT_THAT(line, ::testing::ContainsRegex("ReportingKx:[0-9]+: reportingGetDefaults: pointers can't be NULL"));
  }
}

}  // namespace
}  // namespace tamsel
