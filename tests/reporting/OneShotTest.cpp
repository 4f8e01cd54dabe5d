// The one-shot message on the recording fake service: one class operation with a session of its
// own, on the caller's thread.
#include <tamsel/reporting/Reporting.h>

#include "AgentSandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::tests {
namespace {

using ::testing::IsEmpty;
using Op = testing::FakeHalvaneOperation;

TEST(OneShot, SendsOneMessageWithASessionOfItsOwn) {
  AgentSandbox sandbox;
  const PropertyDictionaryRef payload = PropertyDictionary::make({{"Reason", PropertyValue::string("crash")}});
  EXPECT_TRUE(reportingClassSendMsgToServer(4242, 1, 90, 3, payload));
  EXPECT_TRUE(reportingClassSendMsgToServer(4242, 2, 90, 3, payload)) << "the second argument is not used";
  const std::vector<testing::FakeHalvaneCall> sent = testing::fakeHalvaneCallsOf(Op::SendOneMessage);
  ASSERT_EQ(sent.size(), 2u);
  for (const testing::FakeHalvaneCall& call : sent) {
    expectEntries(call.sessionInfo,
                  {{"kHalvaneSessionInfoClientType", PropertyValue::i32(7)},
                   {"kHalvaneSessionInfoClientVersion", PropertyValue::string(testing::kFakeHalvaneBundleVersion)},
                   {"kHalvaneSessionInfoSessionID", PropertyValue::u32(4242)},
                   {"kHalvaneSessionInfoBatchEvent", PropertyValue::i32(0)},
                   {"kHalvaneSessionInfoRequireUserInfo", PropertyValue::i32(0)}});
    EXPECT_EQ(call.userInfo, nullptr);
    EXPECT_EQ(call.category, 90);
    EXPECT_EQ(call.type, 3);
    EXPECT_EQ(call.payload, payload) << "the caller's dictionary itself";
    EXPECT_FALSE(call.hasErrorOut);
    EXPECT_EQ(call.thread, std::this_thread::get_id());
  }
  EXPECT_THAT(testing::fakeHalvaneCallsOf(Op::InitWithAggregationBlock), IsEmpty()) << "no agent";
}

TEST(OneShot, ARefusalGivesFalseWithoutTrace) {
  AgentSandbox sandbox;
  testing::FakeHalvaneScript refusing;
  refusing.refuseMessagesWithCode = 5;
  testing::fakeHalvaneReset(refusing);
  sandbox.trace.skip();
  EXPECT_FALSE(reportingClassSendMsgToServer(1, 0, 90, 0, nullptr));
  EXPECT_THAT(sandbox.trace.lines(), IsEmpty());
}

}  // namespace
}  // namespace tamsel::tests
