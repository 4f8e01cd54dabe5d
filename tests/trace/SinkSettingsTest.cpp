// The sink switches: the system-log client, the console-function redirection, session logging.
// ctest runs each test in a process of its own.
#include "platform/ConsoleLogTesting.h"
#include "platform/SystemLogTesting.h"
#include "platform/UnifiedLogTesting.h"
#include "trace/StreamCapture.h"

#include <tamsel/trace/QzTrace.h>
#include <tamsel/trace/YxLog.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using tamsel::testing::StreamCapture;
using ::testing::Contains;
using ::testing::HasSubstr;

using tamsel::testing::takeUnifiedLogTexts;

class SinkSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    tamsel::testing::setUnifiedLogCapture(tamsel::testing::UnifiedLogCapture::kInsteadOfJournal);
    tamsel::testing::setUnifiedLogPrivateDataEnabled(true);
    tamsel::testing::setUnifiedLogDebugEnabled(true);
    tamsel::testing::setSystemLogCapture(true);
    tamsel::testing::setConsoleLogCapture(true);
  }
  void TearDown() override {
    QzTraceFlush();
    tamsel::testing::setUnifiedLogCapture(tamsel::testing::UnifiedLogCapture::kOff);
    tamsel::testing::setSystemLogCapture(false);
    tamsel::testing::setConsoleLogCapture(false);
  }
};

TEST_F(SinkSettings, SwitchingOffFirstOpensNothingAndTracesTheSwitch) {
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  StreamCapture capture(0);
  QzTraceSetUseBrolt(false);
  EXPECT_TRUE(tamsel::testing::takeSystemLogOpenings().empty());
  EXPECT_THAT(capture.text(), HasSubstr(", INFO, TamselTrace,\"gQzTraceUseBrolt=(bool)0\""));
}

TEST_F(SinkSettings, OneClientOpenedWithEverySeverityAndReused) {
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  takeUnifiedLogTexts();
  QzTraceSetUseBrolt(true);
  QzTraceSetUseBrolt(false);
  QzTraceSetUseBrolt(true);
  EXPECT_TRUE(QzTraceGetUseBrolt());
  const auto openings = tamsel::testing::takeSystemLogOpenings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].facility, "org.drevin.TamselTrace");
  EXPECT_EQ(openings[0].filterMask, UINT32_MAX);
  const auto texts = takeUnifiedLogTexts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("Initialized Brolt, gQzTraceBroltClient = 0x") != std::string::npos; }),
            1);
}

TEST_F(SinkSettings, ConcurrentFirstSwitchesKeepOneClient) {
  QzTraceSetErrorLogLevel(kQzTraceLevelDebug);
  takeUnifiedLogTexts();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([] { QzTraceSetUseBrolt(true); });
  for (auto& thread : threads) thread.join();
  const auto openings = tamsel::testing::takeSystemLogOpenings();
  const auto texts = takeUnifiedLogTexts();
  const auto count = [&texts](const char* text) {
    return std::count_if(texts.begin(), texts.end(), [text](const std::string& t) { return t.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("Initialized Brolt"), 1);
  // Every surplus client was closed with its debug message.
  EXPECT_EQ(count("KelvoCompareAndSwapPtrBarrier failed (not an error)"), static_cast<long>(openings.size()) - 1);
}

TEST_F(SinkSettings, AClientThatCannotOpenLeavesTheSinkOff) {
  tamsel::testing::setSystemLogOpenFails(true);
  QzTraceSetUseBrolt(true);
  EXPECT_FALSE(QzTraceGetUseBrolt());
  EXPECT_THAT(takeUnifiedLogTexts(), Contains("[TamselTrace][ERROR] CALL TO brolt_open() FAILED."));
  tamsel::testing::setSystemLogOpenFails(false);
  QzTraceSetUseBrolt(true);  // a later call tries again
  EXPECT_TRUE(QzTraceGetUseBrolt());
}

TEST_F(SinkSettings, ConsoleFunctionBecomesATraceRecordAtWarning) {
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  StreamCapture capture(0);
  const YxLogOutputFunction own = YxLogGetOutputFunction();
  QzTraceSetMonitorYxLog(true);
  const YxLogOutputFunction installed = YxLogGetOutputFunction();
  EXPECT_NE(installed, own);
  QzTraceSetMonitorYxLog(true);  // the same value installs nothing more
  EXPECT_EQ(YxLogGetOutputFunction(), installed);
  takeUnifiedLogTexts();
  YxLog("console says %d", 42);
  EXPECT_THAT(capture.text(), HasSubstr(", WARNING, [YxLog],\"console says 42\""));
  EXPECT_THAT(takeUnifiedLogTexts(), Contains("console says 42"));
  QzTraceSetMonitorYxLog(false);
  EXPECT_EQ(YxLogGetOutputFunction(), own);
}

TEST_F(SinkSettings, SwitchingTheRedirectionOffRestoresTheConsoleFunctionsOwnOutput) {
  const YxLogOutputFunction own = YxLogGetOutputFunction();
  const YxLogOutputFunction client = [](const char*, uint32_t, bool) {};
  YxLogSetOutputFunction(client);
  QzTraceSetMonitorYxLog(true);
  QzTraceSetMonitorYxLog(false);
  EXPECT_EQ(YxLogGetOutputFunction(), own);
}

TEST_F(SinkSettings, ConsoleFunctionBelowWarningGoesToTheConsoleLogOnly) {
  QzTraceSetErrorLogLevel(kQzTraceLevelError);
  StreamCapture capture(0);
  QzTraceSetMonitorYxLog(true);
  tamsel::testing::takeConsoleLogLines();
  YxLog("quiet %s", "console");
  EXPECT_EQ(capture.text(), "");
  const auto lines = tamsel::testing::takeConsoleLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, 4);
  EXPECT_EQ(lines[0].line, "quiet console");
  QzTraceSetMonitorYxLog(false);
}

TEST_F(SinkSettings, SessionLoggingSetBeforeStartUpIsNotUndoneByIt) {
  ASSERT_EQ(gQzTraceErrorLogLevel, 255u);
  QzTraceSetSessionLogging(true);  // starts the trace first, which reads the flag's default
  EXPECT_NE(gQzTraceErrorLogLevel, 255u);
  QZTRACE(kQzTraceLevelError, "Net", "after start-up");
  EXPECT_TRUE(QzTraceGetSessionLogging());
  QzTraceSetSessionLogging(false);
  EXPECT_FALSE(QzTraceGetSessionLogging());
}

}  // namespace
