#include "platform/ConsoleLog.h"
#include "platform/ConsoleLogTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::platform {
namespace {

using testing::ConsoleLogLine;

class ConsoleLogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::setConsoleLogCapture(true); }
  void TearDown() override { testing::setConsoleLogCapture(false); }
};

TEST_F(ConsoleLogTest, WritesEachLineAtItsSeverity) {
  for (int severity = 0; severity <= 7; ++severity) consoleLogWrite(severity, "line " + std::to_string(severity));
  const std::vector<ConsoleLogLine> lines = testing::takeConsoleLogLines();
  ASSERT_EQ(lines.size(), 8u);
  for (int severity = 0; severity <= 7; ++severity) {
    EXPECT_EQ(lines[static_cast<std::size_t>(severity)].severity, severity);
    EXPECT_EQ(lines[static_cast<std::size_t>(severity)].line, "line " + std::to_string(severity));
  }
}

TEST_F(ConsoleLogTest, ClampsSeveritiesOutsideTheScale) {
  consoleLogWrite(-1, "below");
  consoleLogWrite(8, "above");
  consoleLogWrite(255, "far above");
  const std::vector<ConsoleLogLine> lines = testing::takeConsoleLogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].severity, 0);
  EXPECT_EQ(lines[1].severity, 7);
  EXPECT_EQ(lines[2].severity, 7);
}

TEST_F(ConsoleLogTest, KeepsTheLineAsTextUpToAnEmbeddedNul) {
  consoleLogWrite(6, "09:05:07.000042 [Net] 100% %s %n");
  consoleLogWrite(6, std::string_view("head\0tail", 9));
  consoleLogWrite(6, "");
  const std::vector<ConsoleLogLine> lines = testing::takeConsoleLogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].line, "09:05:07.000042 [Net] 100% %s %n");
  EXPECT_EQ(lines[1].line, "head");
  EXPECT_EQ(lines[2].line, "");
}

TEST_F(ConsoleLogTest, StartingACaptureForgetsEarlierLines) {
  consoleLogWrite(3, "old");
  testing::setConsoleLogCapture(true);
  consoleLogWrite(3, "new");
  const std::vector<ConsoleLogLine> lines = testing::takeConsoleLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, "new");
  EXPECT_TRUE(testing::takeConsoleLogLines().empty());
}

}  // namespace
}  // namespace tamsel::platform
