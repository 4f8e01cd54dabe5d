// Start-up and QzTraceReset reading the configuration. ctest runs each test in a process of its
// own, so each sees the trace before its start-up.
#include "platform/PreferencesSandbox.h"
#include "platform/SystemLogTesting.h"
#include "platform/UnifiedLogTesting.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tamsel::tests::PreferencesSandbox;
using ::testing::Contains;
using ::testing::HasSubstr;

uint32_t defaultLevel() {
  struct stat status {};
  return stat("/OstrelInternal", &status) == 0 ? 7 : 6;
}

using tamsel::testing::takeUnifiedLogTexts;

class Configuration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* key : {"QzTraceErrorLogLevel", "ZebsErrorLogLevel", "errorLogLevel", "QzTraceLogToFile",
                            "QzTraceStreamOutputFormat", "QzTraceUseZqLog", "QzTraceUseBrolt"}) {
      unsetenv(key);
    }
    tamsel::testing::setUnifiedLogCapture(tamsel::testing::UnifiedLogCapture::kInsteadOfJournal);
    tamsel::testing::setUnifiedLogPrivateDataEnabled(true);
    tamsel::testing::setUnifiedLogDebugEnabled(true);
  }
  void TearDown() override { tamsel::testing::setUnifiedLogCapture(tamsel::testing::UnifiedLogCapture::kOff); }

  PreferencesSandbox sandbox_;
};

TEST_F(Configuration, NothingConfigured) {
  QzTraceReset();
  EXPECT_EQ(gQzTraceErrorLogLevel, defaultLevel());
  EXPECT_FALSE(QzTraceGetUseZqLog());
  EXPECT_FALSE(QzTraceGetUseBrolt());
  EXPECT_FALSE(QzTraceGetSessionLogging());
  EXPECT_FALSE(gQzTraceModuleFilterEnabled);
  const auto texts = takeUnifiedLogTexts();
  const std::string name = QzTraceErrorLogLevelToCSTR(defaultLevel());
  EXPECT_THAT(texts, Contains("[TamselTrace][NOTICE] gQzTraceErrorLogLevel initialized to " + name + " (" +
                              std::to_string(defaultLevel()) + ")"));
  EXPECT_THAT(texts, Contains(::testing::MatchesRegex("\\[TamselTrace\\]\\[NOTICE\\] ErrorLogLevel=" + name +
                                                      " ProductType=.+ BuildVersion=.+ OrlanServices=1\\.0\\.0")));
}

TEST_F(Configuration, GlobalLevelKeys) {
  struct Case {
    const char* legacy;
    const char* level;
    uint32_t expected;
  };
  const Case cases[] = {
      {"1", nullptr, 3},    {"5", nullptr, 6},      {"12", nullptr, 7},   {"100", nullptr, 8}, {"4294967295", nullptr, 8},
      {"info", nullptr, 7}, {"1", "debug", 8},      {nullptr, "300", 9},  {nullptr, "UNINIT", 0},
      {nullptr, "ALL", 9},  {nullptr, "0x8", 8},    {nullptr, nullptr, 6},
  };
  for (const Case& c : cases) {
    c.legacy ? setenv("errorLogLevel", c.legacy, 1) : unsetenv("errorLogLevel");
    c.level ? setenv("QzTraceErrorLogLevel", c.level, 1) : unsetenv("QzTraceErrorLogLevel");
    QzTraceReset();
    const uint32_t expected = c.legacy == nullptr && c.level == nullptr ? defaultLevel() : c.expected;
    EXPECT_EQ(gQzTraceErrorLogLevel, expected) << (c.legacy ? c.legacy : "-") << " / " << (c.level ? c.level : "-");
  }
  unsetenv("QzTraceErrorLogLevel");
  setenv("ZebsErrorLogLevel", "error", 1);
  QzTraceReset();
  EXPECT_EQ(gQzTraceErrorLogLevel, 3u);
  unsetenv("ZebsErrorLogLevel");
}

TEST_F(Configuration, ModuleLevelKeysNameDottedModules) {
  setenv("QzTraceErrorLogLevel_Audio_Engine", "3", 1);
  setenv("QzTraceErrorLogLevel_Net", "debug", 1);
  QzTraceReset();
  EXPECT_TRUE(gQzTraceModuleFilterEnabled);
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Audio.Engine"), 3u);
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Net"), 8u);
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Audio_Engine"), gQzTraceErrorLogLevel);
  unsetenv("QzTraceErrorLogLevel_Audio_Engine");
  unsetenv("QzTraceErrorLogLevel_Net");
  QzTraceReset();  // a re-read keeps the module levels
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Net"), 8u);
}

TEST_F(Configuration, EnvironmentAndPreferenceKeysAreEchoedWithTheEnvironmentsValue) {
  PreferencesSandbox::writeFile(sandbox_.userFile("org.drevin.Korvo"),
                                R"({"QzTraceErrorLogLevel": "info", "QzTraceUseZqLog": false})");
  setenv("QzTraceErrorLogLevel", "debug", 1);
  QzTraceReset();
  EXPECT_EQ(gQzTraceErrorLogLevel, 8u);
  const auto texts = takeUnifiedLogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "[TamselTrace][DEBUG] ENV: QzTraceErrorLogLevel=\"debug\""), 2);
  EXPECT_THAT(texts, Contains("[TamselTrace][DEBUG] ENV: QzTraceUseZqLog=\"0\""));
  unsetenv("QzTraceErrorLogLevel");
}

TEST_F(Configuration, PreferencesConfigureWhenTheEnvironmentIsSilent) {
  PreferencesSandbox::writeFile(sandbox_.userFile("org.drevin.Korvo"),
                                R"({"QzTraceErrorLogLevel": "warning", "QzTraceUseZqLog": true})");
  QzTraceReset();
  EXPECT_EQ(gQzTraceErrorLogLevel, 5u);
  EXPECT_TRUE(QzTraceGetUseZqLog());
}

TEST_F(Configuration, AnOversizedPreferenceFileIsIgnoredWithOneError) {
  const fs::path file = sandbox_.userFile("org.drevin.Korvo");
  std::string text = R"({"QzTraceErrorLogLevel": "debug", "pad": ")";
  text.append(5u << 20, 'x').append("\"}");
  PreferencesSandbox::writeFile(file, text);
  QzTraceReset();
  QzTraceReset();
  EXPECT_EQ(gQzTraceErrorLogLevel, defaultLevel());
  const std::string error = "[TamselTrace][ERROR] Preference file " + file.string() + " holds " +
                            std::to_string(text.size()) + " bytes, more than the limit of 4194304: it is ignored";
  const auto texts = takeUnifiedLogTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), error), 1);
}

TEST_F(Configuration, BooleanKeysAcceptOnlyWhatTheyRecognise) {
  setenv("QzTraceUseZqLog", "maybe", 1);
  QzTraceReset();
  EXPECT_FALSE(QzTraceGetUseZqLog());
  setenv("QzTraceUseZqLog", "yes", 1);
  QzTraceReset();
  EXPECT_TRUE(QzTraceGetUseZqLog());
  setenv("QzTraceUseZqLog", "maybe", 1);  // unrecognised: back to the default, unchanged by the key
  QzTraceReset();
  EXPECT_FALSE(QzTraceGetUseZqLog());
  setenv("QzTraceSessionLogging", "true", 1);
  QzTraceReset();
  EXPECT_TRUE(QzTraceGetSessionLogging());
  setenv("QzTraceSessionLogging", "nonsense", 1);
  QzTraceReset();
  EXPECT_FALSE(QzTraceGetSessionLogging());
  unsetenv("QzTraceSessionLogging");
  unsetenv("QzTraceUseZqLog");
}

TEST_F(Configuration, SystemLogSwitchKeepsItsValueWhenItsKeyIsAbsent) {
  tamsel::testing::setSystemLogCapture(true);
  setenv("QzTraceUseBrolt", "1", 1);
  QzTraceReset();
  EXPECT_TRUE(QzTraceGetUseBrolt());
  EXPECT_EQ(tamsel::testing::takeSystemLogOpenings().size(), 1u);
  unsetenv("QzTraceUseBrolt");
  QzTraceReset();
  EXPECT_TRUE(QzTraceGetUseBrolt());
  setenv("QzTraceUseBrolt", "off", 1);  // no recognised boolean: unchanged
  QzTraceReset();
  EXPECT_TRUE(QzTraceGetUseBrolt());
  setenv("QzTraceUseBrolt", "no", 1);
  QzTraceReset();
  EXPECT_FALSE(QzTraceGetUseBrolt());
  EXPECT_TRUE(tamsel::testing::takeSystemLogOpenings().empty());  // one client for the process
  unsetenv("QzTraceUseBrolt");
  tamsel::testing::setSystemLogCapture(false);
}

class LogToFile : public Configuration {
 protected:
  void SetUp() override {
    Configuration::SetUp();
    previous_ = fs::current_path();
    work_ = sandbox_.root() / "work";
    tmp_ = sandbox_.root() / "tmp";
    fs::create_directories(work_);
    fs::create_directories(tmp_);
    fs::current_path(work_);
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QzTraceLogToFile");
    QzTraceReset();
    fs::current_path(previous_);
    unsetenv("TMPDIR");
    Configuration::TearDown();
  }
  fs::path previous_, work_, tmp_;
};

TEST_F(LogToFile, AnyOtherTextIsTheTemplate) {
  setenv("QzTraceLogToFile", "no", 1);
  QzTraceReset();
  EXPECT_TRUE(fs::exists(work_ / "no"));
  EXPECT_TRUE(QzTraceGetSessionLogging());  // a log file is open
  EXPECT_THAT(takeUnifiedLogTexts(), Contains(HasSubstr("TamselTrace logs will be written to \"no\".")));
  QzTracePrint_(3, "Net", "Conn", 1, "into the file");
  QzTraceFlush();
  EXPECT_THAT(PreferencesSandbox::readFile(work_ / "no"), HasSubstr("into the file"));
}

TEST_F(LogToFile, NamesThatBeginLikeABooleanAreNames) {
  for (const char* name : {"trace.log", "yesterday.log", "2024.log", "false"}) {
    setenv("QzTraceLogToFile", name, 1);
    QzTraceReset();
    EXPECT_TRUE(fs::exists(work_ / name)) << name;
  }
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(LogToFile, TrueUsesTheDefaultTemplateAndFallsBackToTheTemporaryFolder) {
  // The default template's folder below HOME does not exist and is not created.
  setenv("QzTraceLogToFile", "yes", 1);
  QzTraceReset();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(tmp_)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_THAT(name, ::testing::MatchesRegex(".+_[0-9]+_[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}:[0-9]{2}-qzt\\.log"));
  const auto texts = takeUnifiedLogTexts();
  EXPECT_THAT(texts, Contains(HasSubstr("Unable to open the file")));
  EXPECT_THAT(texts, Contains(HasSubstr("TamselTrace logs will be written to \"" + files[0].string() + "\".")));
}

TEST_F(LogToFile, AbsentKeyEndsStreamOutput) {
  setenv("QzTraceLogToFile", "first.log", 1);
  QzTraceReset();
  unsetenv("QzTraceLogToFile");
  QzTraceReset();
  EXPECT_FALSE(QzTraceGetSessionLogging());
  QzTracePrint_(3, "Net", "Conn", 1, "nowhere");
  QzTraceFlush();
  EXPECT_THAT(PreferencesSandbox::readFile(work_ / "first.log"), ::testing::Not(HasSubstr("nowhere")));
}

TEST_F(LogToFile, JsonFormatKey) {
  setenv("QzTraceLogToFile", "trace.json", 1);
  setenv("QzTraceStreamOutputFormat", "json", 1);
  QzTraceReset();
  QzTracePrint_(3, "Net", "Conn", 1, "as json");
  QzTraceFlush();  // the format applies when the record is written
  setenv("QzTraceStreamOutputFormat", "XML", 1);
  setenv("QzTraceLogToFile", "trace.csv", 1);
  QzTraceReset();
  QzTracePrint_(3, "Net", "Conn", 1, "as csv");
  QzTraceFlush();
  unsetenv("QzTraceStreamOutputFormat");
  EXPECT_THAT(PreferencesSandbox::readFile(work_ / "trace.json"), HasSubstr("\"msg\": \"as json\""));
  EXPECT_THAT(PreferencesSandbox::readFile(work_ / "trace.csv"), HasSubstr(", ERROR, [Net],\"as csv\""));
}

}  // namespace
