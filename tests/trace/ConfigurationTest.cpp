#include "trace/Configuration.h"

#include "platform/Preferences.h"
#include "platform/PreferencesSandbox.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::trace {
namespace {

using ::testing::ElementsAreArray;
using tests::PreferencesSandbox;

const std::string kEngine = platform::kEngineDomain;
const std::string kGlobal = platform::kAnyApplicationDomain;
// The test program is the current application.
const std::string kApp = program_invocation_short_name;

// Restores one environment variable when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

class ConfigurationTest : public ::testing::Test {
 protected:
  PreferencesSandbox sandbox;
};

// ---- getenv_plus ----

TEST_F(ConfigurationTest, EnvironmentComesFirstThenTheEngineThenTheApplication) {
  sandbox.writeFile(sandbox.userFile(kEngine), R"({"KeyA": "engine", "KeyB": "engine"})");
  sandbox.writeFile(sandbox.userFile(kApp), R"({"KeyA": "app", "KeyB": "app", "KeyC": "app"})");
  sandbox.writeFile(sandbox.userFile(kGlobal), R"({"KeyD": "global"})");
  ScopedEnv keyA("KeyA", "environment");
  ScopedEnv empty("KeyE", "");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"KeyA", "environment"}, {"KeyB", "engine"}, {"KeyC", "app"},
      {"KeyD", std::nullopt},  // the any-application domain is not searched
      {"KeyE", ""},            // set but empty is present
      {"KeyZ", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(getenv_plus(name), expected) << name;
  EXPECT_EQ(getenv_plus(nullptr), std::nullopt);
}

TEST_F(ConfigurationTest, TraceKeysAreNeverTakenFromTheApplicationDomain) {
  sandbox.writeFile(sandbox.userFile(kApp), R"({"QzTraceLogToFile": "app", "QzTracX": "app"})");
  EXPECT_EQ(getenv_plus("QzTraceLogToFile"), std::nullopt);
  EXPECT_EQ(getenv_plus("QzTracX"), "app");
  sandbox.writeFile(sandbox.userFile(kEngine), R"({"QzTraceLogToFile": "engine"})");
  EXPECT_EQ(getenv_plus("QzTraceLogToFile"), "engine");
}

TEST_F(ConfigurationTest, EngineValuesComeFromEveryScopeMostSpecificFirst) {
  sandbox.writeFile(sandbox.systemFile(kEngine), R"({"Key": "system", "Other": "system"})");
  sandbox.writeFile(sandbox.hostFile(kEngine), R"({"Key": "host"})");
  EXPECT_EQ(getenv_plus("Key"), "host");
  EXPECT_EQ(getenv_plus("Other"), "system");
}

TEST_F(ConfigurationTest, PreferenceValuesOfAnyKindBecomeText) {
  sandbox.writeFile(sandbox.userFile(kEngine),
                    R"({"int": 7, "negative": -12, "true": true, "false": false, "float": 1.5,
                        "text": "debug", "list": [1, "a"]})");
  const std::pair<const char*, const char*> cases[] = {
      {"int", "7"},   {"negative", "-12"}, {"true", "1"},
      {"false", "0"}, {"float", "1.5"},    {"text", "debug"},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(getenv_plus(key), expected) << key;
  std::optional<std::string> list = getenv_plus("list");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, PropertyValue::array({PropertyValue::i64(1), PropertyValue::string("a")})->description());
}

TEST_F(ConfigurationTest, UnusablePreferenceFilesCountAsAbsent) {
  sandbox.writeFile(sandbox.userFile(kEngine), "{ not json");
  sandbox.writeFile(sandbox.hostFile(kEngine), R"({"Key": null})");
  sandbox.writeFile(sandbox.systemFile(kEngine), R"({"Key": "system"})");
  EXPECT_EQ(getenv_plus("Key"), "system");
  EXPECT_EQ(getenv_plus("Missing"), std::nullopt);
}

// ---- iterate_env_plus ----

// Replaces the whole environment while it lives, so that entry order and entries without "="
// (which setenv cannot make) can be tested.
class ScopedEnviron {
 public:
  explicit ScopedEnviron(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    saved_ = environ;
    environ = pointers_.data();
  }
  ~ScopedEnviron() { environ = saved_; }
  ScopedEnviron(const ScopedEnviron&) = delete;
  ScopedEnviron& operator=(const ScopedEnviron&) = delete;

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
  char** saved_ = nullptr;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs enumerate(const char* prefix) {
  Pairs seen;
  iterate_env_plus(prefix, [&](const std::string& name, const std::string& value) { seen.emplace_back(name, value); });
  return seen;
}

TEST_F(ConfigurationTest, EnumerationReportsTheEnvironmentInItsOrder) {
  ScopedEnviron env({"XDG_CONFIG_HOME=" + sandbox.configHome().string(), "QzTraceB=2", "Other=QzTraceX",
                     "QzTraceA=1=one", "QzTraceEmpty=", "QzTraceNoEquals", "QzTrac=short", "qztracelower=1"});
  EXPECT_THAT(enumerate("QzTrace"), ElementsAreArray(Pairs{
                                        {"QzTraceB", "2"},
                                        {"QzTraceA", "1=one"},
                                        {"QzTraceEmpty", ""},
                                        {"QzTraceNoEquals", ""},
                                    }));
}

TEST_F(ConfigurationTest, EnumerationAppendsEveryDomainAndScopeWithDuplicates) {
  sandbox.writeFile(sandbox.hostFile(kEngine), R"({"QzTraceHost": "h"})");
  sandbox.writeFile(sandbox.userFile(kEngine), R"({"QzTraceEnv": "engine", "QzTraceUser": "u", "Unrelated": 1})");
  sandbox.writeFile(sandbox.systemFile(kEngine), R"({"QzTraceUser": "system"})");
  sandbox.writeFile(sandbox.userFile(kApp), R"({"QzTraceAppOnly": "app", "QzTraceUser": "app"})");
  sandbox.writeFile(sandbox.userFile(kGlobal), R"({"QzTraceGlobalOnly": "g", "QzTraceHost": "g"})");
  ScopedEnviron env({"XDG_CONFIG_HOME=" + sandbox.configHome().string(), "QzTraceEnv=environment"});
  EXPECT_THAT(enumerate("QzTrace"), ElementsAreArray(Pairs{
                                        {"QzTraceEnv", "environment"},  // the environment
                                        {"QzTraceHost", "h"},           // engine, this host
                                        {"QzTraceEnv", "environment"},  // engine, any host
                                        {"QzTraceUser", "u"},
                                        {"QzTraceUser", "u"},  // engine, any user
                                        {"QzTraceUser", "u"},  // application domain
                                        {"QzTraceHost", "h"},  // any-application domain
                                    }));
}

TEST_F(ConfigurationTest, EnumerationOfOtherPrefixesReachesTheApplicationDomain) {
  sandbox.writeFile(sandbox.userFile(kApp), R"({"ZebsErrorLogLevel": "info", "ZebsOther": 3})");
  ScopedEnviron env({"XDG_CONFIG_HOME=" + sandbox.configHome().string()});
  EXPECT_THAT(enumerate("ZebsErrorLogLevel"), ElementsAreArray(Pairs{{"ZebsErrorLogLevel", "info"}}));
}

TEST_F(ConfigurationTest, ModuleLevelPrefixMatchesCaseSensitively) {
  sandbox.writeFile(sandbox.userFile(kEngine),
                    R"({"QzTraceErrorLogLevel_Net_Relay": "debug", "qztraceerrorloglevel_x": "3",
                        "QzTraceErrorLogLevel": "info"})");
  ScopedEnviron env({"XDG_CONFIG_HOME=" + sandbox.configHome().string(), "QzTraceErrorLogLevel_Audio=3"});
  EXPECT_THAT(enumerate("QzTraceErrorLogLevel_"),
              ElementsAreArray(Pairs{{"QzTraceErrorLogLevel_Audio", "3"}, {"QzTraceErrorLogLevel_Net_Relay", "debug"}}));
}

TEST_F(ConfigurationTest, EnumerationSurvivesAThrowingCallbackAndBadArguments) {
  ScopedEnv set("QzTraceThrow", "1");
  int calls = 0;
  iterate_env_plus("QzTraceThrow", [&](const std::string&, const std::string&) {
    ++calls;
    throw std::runtime_error("callback failed");
  });
  EXPECT_EQ(calls, 1);
  iterate_env_plus(nullptr, [&](const std::string&, const std::string&) { ++calls; });
  iterate_env_plus("QzTrace", nullptr);
  EXPECT_EQ(calls, 1);
}

// ---- strtobool ----

struct BoolCase {
  const char* text;
  bool value;
  int consumed;  // characters read
  bool invalid;  // errno EINVAL
};

TEST(StrtoboolTest, ReadsNumbersWordsAndRejectsTheRest) {
  const BoolCase cases[] = {
      {"yesterday", true, 3, false}, {"tru", true, 1, false},  {"YES", true, 3, false},
      {"True", true, 4, false},      {"t", true, 1, false},    {"no", false, 2, false},
      {"nope", false, 2, false},     {"FALSE", false, 5, false}, {"f", false, 1, false},
      {"falsehood", false, 5, false}, {"1", true, 1, false},   {"0", false, 1, false},
      {"12abc", true, 2, false},     {"0x10", true, 4, false}, {"0x", false, 1, false},
      {"010", true, 3, false},       {"08", false, 1, false},  {"99999999999999999999", true, 20, false},
      {"maybe", false, 0, true},     {"", false, 0, true},     {" 1", false, 0, true},
      {"-1", false, 0, true},        {"y", false, 0, true},    {"n", false, 0, true},
  };
  for (const BoolCase& c : cases) {
    SCOPED_TRACE(c.text);
    const char* end = nullptr;
    errno = 0;
    EXPECT_EQ(strtobool(c.text, &end), c.value);
    EXPECT_EQ(end, c.text + c.consumed);
    EXPECT_EQ(errno == EINVAL, c.invalid);
    EXPECT_EQ(recognisedBoolean(c.text), c.invalid ? std::nullopt : std::optional<bool>(c.value));
  }
}

TEST(StrtoboolTest, NullTextIsFalseAndLeavesEndAlone) {
  const char* const marker = "marker";
  const char* end = marker;
  EXPECT_FALSE(strtobool(nullptr, &end));
  EXPECT_EQ(end, marker);
  EXPECT_EQ(recognisedBoolean(nullptr), std::nullopt);
  EXPECT_TRUE(strtobool("yes", nullptr));  // end is optional
}

// ---- errorLogLevel ----

TEST(LegacyErrorLogLevelTest, NumbersMapByTheirHighestSetBit) {
  const std::pair<int32_t, uint32_t> cases[] = {
      {0, 0},  {1, 3},   {2, 5},   {3, 5},        {4, 6},       {5, 6},       {7, 6},
      {8, 7},  {12, 7},  {15, 7},  {16, 8},       {100, 8},     {INT32_MAX, 8}, {-1, 8},
      {INT32_MIN, 8},
  };
  for (const auto& [number, level] : cases) EXPECT_EQ(legacyErrorLogLevelForNumber(number), level) << number;
}

TEST(LegacyErrorLogLevelTest, TextsWithALeadingDigitAreNumbersKeptIn32Bits) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"1", 3u},          {"5", 6u},          {"12", 7u},         {"100", 8u},
      {"0", 0u},          {"0x10", 8u},       {"010", 7u},        {"3 levels", 5u},
      {"4294967295", 8u},  // -1 in 32 bits
      {"4294967296", 0u},  // nothing left in the low 32 bits
      {"2147483648", 8u},  // negative in 32 bits
      {"info", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& [text, level] : cases) {
    EXPECT_EQ(legacyErrorLogLevel(text), level) << (text != nullptr ? text : "(null)");
  }
}

}  // namespace
}  // namespace tamsel::trace
