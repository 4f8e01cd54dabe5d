#include "platform/SystemLog.h"
#include "platform/SystemLogTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tamsel::platform {
namespace {

using Pairs = std::vector<SystemLogMessage::Pair>;

class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::setSystemLogCapture(true); }
  void TearDown() override {
    testing::setSystemLogCapture(false);
    testing::setSystemLogOpenFails(false);
  }
};

TEST_F(SystemLogTest, MessageKeepsPairsInTheOrderTheyWereSet) {
  SystemLogMessage message;
  message.set("Level", "3");
  message.set("Facility", std::string("net"));
  message.set("Level", "4");
  message.set("", "");
  EXPECT_EQ(message.pairs(), (Pairs{{"Level", "3"}, {"Facility", "net"}, {"Level", "4"}, {"", ""}}));
}

TEST_F(SystemLogTest, ClientRecordsItsOpeningAndWhatItSends) {
  std::unique_ptr<SystemLogClient> client = systemLogOpen("sender", "org.drevin.TamselTrace", 0xFFFFFFFFu, 2);
  ASSERT_NE(client, nullptr);
  SystemLogMessage first;
  first.set("Message", "one");
  SystemLogMessage second;
  second.set("Level", "7");
  second.set("Message", "two");
  client->send(first);
  client->send(second);

  const std::vector<testing::SystemLogOpening> openings = testing::takeSystemLogOpenings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].sender, "sender");
  EXPECT_EQ(openings[0].facility, "org.drevin.TamselTrace");
  EXPECT_EQ(openings[0].filterMask, 0xFFFFFFFFu);
  EXPECT_EQ(openings[0].extraFd, 2);

  const std::vector<testing::SystemLogSent> sent = testing::takeSystemLogSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sender, "sender");
  EXPECT_EQ(sent[0].pairs, (Pairs{{"Message", "one"}}));
  EXPECT_EQ(sent[1].pairs, (Pairs{{"Level", "7"}, {"Message", "two"}}));
  EXPECT_TRUE(testing::takeSystemLogSent().empty());
}

TEST_F(SystemLogTest, NullNamesCountAsEmpty) {
  std::unique_ptr<SystemLogClient> client = systemLogOpen(nullptr, nullptr, 0, -1);
  ASSERT_NE(client, nullptr);
  const std::vector<testing::SystemLogOpening> openings = testing::takeSystemLogOpenings();
  ASSERT_EQ(openings.size(), 1u);
  EXPECT_EQ(openings[0].sender, "");
  EXPECT_EQ(openings[0].facility, "");
  EXPECT_EQ(openings[0].extraFd, -1);
}

TEST_F(SystemLogTest, OpeningCanBeMadeToFail) {
  testing::setSystemLogOpenFails(true);
  EXPECT_EQ(systemLogOpen("sender", "facility", 0xFFFFFFFFu, -1), nullptr);
  EXPECT_TRUE(testing::takeSystemLogOpenings().empty());
  testing::setSystemLogOpenFails(false);
  EXPECT_NE(systemLogOpen("sender", "facility", 0xFFFFFFFFu, -1), nullptr);
}

}  // namespace
}  // namespace tamsel::platform
