// reportingClassSendMsgToServer against the recording fake: its own session info, the service's
// verdict, the unused second argument.
#include "fakes/HalvaneFake.h"
#include "reporting/ReportingFixtures.h"

#include <gmock/gmock.h>

namespace tamsel::testing {
namespace {

using ::testing::IsEmpty;

TEST(OneShotMessage, SendsWithASessionOfItsOwnAndGivesTheVerdict) {
  fakeHalvaneReset();
  ReportingTrace trace;
  const PropertyDictionaryRef payload = PropertyDictionary::make({{"K", PropertyValue::u8(1)}});
  EXPECT_TRUE(reportingClassSendMsgToServer(99, 1, 12, 3, payload));
  EXPECT_TRUE(reportingClassSendMsgToServer(99, 2, 12, 3, payload));
  const std::vector<FakeHalvaneCall> sent = fakeHalvaneCallsOf(FakeHalvaneOperation::SendOneMessage);
  ASSERT_EQ(sent.size(), 2u);
  for (const FakeHalvaneCall& call : sent) {
    EXPECT_EQ(call.sessionInfo->description(),
              R"({"kHalvaneSessionInfoClientType": 7, "kHalvaneSessionInfoClientVersion": "42.7-fake", )"
              R"("kHalvaneSessionInfoSessionID": 99, "kHalvaneSessionInfoBatchEvent": 0, )"
              R"("kHalvaneSessionInfoRequireUserInfo": 0})");
    EXPECT_EQ(call.sessionInfo->find("kHalvaneSessionInfoRequireUserInfo")->kind(), PropertyValue::Kind::I32);
    EXPECT_EQ(call.userInfo, nullptr);
    EXPECT_EQ(call.category, 12);
    EXPECT_EQ(call.type, 3);
    EXPECT_EQ(call.payload, payload);
    EXPECT_FALSE(call.hasErrorOut);
  }
  FakeHalvaneScript refusing;
  refusing.refuseMessagesWithCode = 4;
  fakeHalvaneSetScript(refusing);
  EXPECT_FALSE(reportingClassSendMsgToServer(99, 0, 12, 3, nullptr));
  refusing.throwFrom = {FakeHalvaneOperation::SendOneMessage};
  fakeHalvaneSetScript(refusing);
  EXPECT_FALSE(reportingClassSendMsgToServer(99, 0, 12, 3, nullptr));
  const std::vector<Diagnostic> lines = trace.lines();
  ASSERT_EQ(lines.size(), 1u);  // the refusal itself is not traced; the exception is
  EXPECT_EQ(lines[0].level, "ERROR");
  EXPECT_NE(lines[0].message.find("threw"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::testing
