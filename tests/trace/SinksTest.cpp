// The console log, system log and metrics-bridge output of each record kind.
#include "fakes/FenwarRecorder.h"
#include "platform/ConsoleLogTesting.h"
#include "platform/SystemLogTesting.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using tamsel::fakes::FenwarRecorder;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::Pair;

const std::string kClock = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}";

class Sinks : public ::testing::Test {
 protected:
  void SetUp() override {
    tamsel::testing::setConsoleLogCapture(true);
    tamsel::testing::setSystemLogCapture(true);
    QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
    QzTraceSetUseZqLog(true);
    QzTraceSetUseBrolt(true);
    QzTraceSetUseFenwarLogging(true);
    // The switches are themselves traced at INFO; start from a clean capture.
    consoleLines();
    systemLogMessages();
    FenwarRecorder::reset();
  }
  void TearDown() override {
    QzTraceSetUseZqLog(false);
    QzTraceSetUseBrolt(false);
    QzTraceSetUseFenwarLogging(false);
    QzTraceFlush();
    tamsel::testing::setConsoleLogCapture(false);
    tamsel::testing::setSystemLogCapture(false);
  }

  static std::vector<tamsel::testing::ConsoleLogLine> consoleLines() {
    QzTraceFlush();
    return tamsel::testing::takeConsoleLogLines();
  }
  static std::vector<std::vector<tamsel::platform::SystemLogMessage::Pair>> systemLogMessages() {
    QzTraceFlush();
    std::vector<std::vector<tamsel::platform::SystemLogMessage::Pair>> messages;
    for (auto& sent : tamsel::testing::takeSystemLogSent()) messages.push_back(std::move(sent.pairs));
    return messages;
  }
};

TEST_F(Sinks, PrintRecordOnConsoleAndSystemLog) {
  QzTracePrint_(3, "NET", "Conn", 12, "link lost");
  QzTracePrint_(6, "Net", nullptr, 13, "no file");
  const auto console = consoleLines();
  ASSERT_EQ(console.size(), 2u);
  EXPECT_EQ(console[0].severity, 3);
  EXPECT_THAT(console[0].line, MatchesRegex(kClock + " \\[NET\\] link lost"));
  EXPECT_EQ(console[1].severity, 5);

  const auto messages = systemLogMessages();
  ASSERT_EQ(messages.size(), 2u);
  const auto& first = messages[0];
  ASSERT_EQ(first.size(), 8u);
  EXPECT_THAT(first[0], Pair("Level", "3"));
  EXPECT_EQ(first[1].first, "Time");
  EXPECT_THAT(first[1].second, MatchesRegex("[0-9]+"));
  EXPECT_EQ(first[2].first, "TimeNanoSec");
  EXPECT_THAT(first[2].second, MatchesRegex("[0-9]{6}000"));
  EXPECT_THAT(first[3], Pair("Facility", "net"));
  EXPECT_THAT(first[4], Pair("SenderInstance", "org.drevin.TamselTrace"));
  EXPECT_EQ(first[5].first, "Message");
  EXPECT_THAT(first[5].second, MatchesRegex(kClock + " \\[NET\\]: link lost"));
  EXPECT_THAT(first[6], Pair("Line", "12"));
  EXPECT_THAT(first[7], Pair("File", "Conn"));
  // Without a file there are no Line and File keys.
  ASSERT_EQ(messages[1].size(), 6u);
  EXPECT_EQ(messages[1][0].second, "5");
}

TEST_F(Sinks, SinkLevelMapping) {
  QzTraceSetErrorLogLevel(kQzTraceLevelAll);
  consoleLines();
  const std::pair<uint32_t, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 7}};
  for (const auto& [level, severity] : cases) QzTracePrint_(level, "Map", "F", 1, "m");
  const auto console = consoleLines();
  ASSERT_EQ(console.size(), std::size(cases));
  for (std::size_t i = 0; i < console.size(); ++i) EXPECT_EQ(console[i].severity, cases[i].second) << i;
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
}

TEST_F(Sinks, PrintFeedsTheMetricsBridgeWithTheMessageUnformatted) {
  QzTracePrint_(3, "NET", "Conn", 12, "100%% %s", "%d");
  QzTracePrint_(8, "NET", "Conn", 12, "filtered out: no bridge call either");
  const auto logs = FenwarRecorder::callsOf("FenwarLog");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].category, "net");
  EXPECT_EQ(logs[0].source, "TamselTrace");
  EXPECT_THAT(logs[0].message.value_or(""), MatchesRegex(kClock + " 100% %d"));
}

TEST_F(Sinks, VariableRecordOnEverySinkAndAsMetric) {
  const float gain = 0.5f;
  QzTraceVariable_(7, "Audio", "Mix", 3, "gain", "float", &gain, sizeof gain);
  const int64_t big = 0x100000005;
  QzTraceVariable_(7, "Audio", "Mix", 4, "frames", "long", &big, sizeof big);
  const int16_t negative = -2;
  QzTraceVariable_(7, "Audio", "Mix", 5, "offset", "short", &negative, sizeof negative);
  const char text[] = "x";
  QzTraceVariable_(7, "Audio", "Mix", 6, "label", "cstr", text, 1);

  const auto console = consoleLines();
  ASSERT_EQ(console.size(), 4u);
  EXPECT_EQ(console[0].severity, 6);
  EXPECT_THAT(console[0].line, MatchesRegex(kClock + " audio\\.gain=\\(float\\)0\\.500000"));

  const auto messages = systemLogMessages();
  ASSERT_EQ(messages.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : messages[0]) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("Level", "Time", "TimeNanoSec", "Facility", "SenderInstance", "Message", "Line", "File",
                                "QzTraceVariableType", "QzTraceVariableName", "QzTraceVariableValue"));
  EXPECT_EQ(messages[0][3].second, "audio");
  EXPECT_THAT(messages[0][5].second, MatchesRegex(kClock + " audio\\.gain=\\(float\\)0\\.500000"));
  EXPECT_EQ(messages[0][8].second, "float");
  EXPECT_EQ(messages[0][9].second, "gain");
  EXPECT_EQ(messages[0][10].second, "0.500000");

  const auto doubles = FenwarRecorder::callsOf("FenwarAddCallMetric_Double");
  ASSERT_EQ(doubles.size(), 1u);
  EXPECT_EQ(doubles[0].name, "audio.gain");
  EXPECT_EQ(doubles[0].category, "TamselTrace");
  EXPECT_EQ(doubles[0].doubleValue, 0.5);
  const auto ints = FenwarRecorder::callsOf("FenwarAddCallMetric_Int");
  ASSERT_EQ(ints.size(), 2u);  // cstr is no metric
  EXPECT_EQ(ints[0].name, "audio.frames");
  EXPECT_EQ(ints[0].intValue, 5);  // a long is cut to its low 32 bits
  EXPECT_EQ(ints[1].intValue, -2);
}

TEST_F(Sinks, CheckpointOnEverySink) {
  QzTraceCheckpoint_("Call", "Flow", 9, "connected");
  const auto console = consoleLines();
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].severity, 6);
  EXPECT_THAT(console[0].line, MatchesRegex(kClock + " \\[CHECKPOINT\\] Call connected"));
  const auto messages = systemLogMessages();
  ASSERT_EQ(messages.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : messages[0]) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("Level", "Time", "TimeNanoSec", "SenderInstance", "Facility", "Message",
                                "QzTraceCheckpoint", "Line", "File"));
  EXPECT_EQ(messages[0][0].second, "6");
  EXPECT_EQ(messages[0][4].second, "call");
  EXPECT_THAT(messages[0][5].second, MatchesRegex(kClock + " Call: \\[CHECKPOINT\\] connected"));
  EXPECT_EQ(messages[0][6].second, "connected");
  const auto checkpoints = FenwarRecorder::callsOf("FenwarNoteCheckpoint");
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(checkpoints[0].category, "call");
  EXPECT_THAT(checkpoints[0].message.value_or(""), MatchesRegex(kClock + " connected"));
}

TEST_F(Sinks, CheckpointBelowInfoReachesOnlyTheBridge) {
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  QzTraceCheckpoint_("Call", "Flow", 9, "quiet");
  EXPECT_TRUE(consoleLines().empty());
  EXPECT_TRUE(systemLogMessages().empty());
  EXPECT_EQ(FenwarRecorder::callsOf("FenwarNoteCheckpoint").size(), 1u);
}

}  // namespace
