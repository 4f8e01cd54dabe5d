// Periodic tasks, the log timer, uploads and the upload flag through an agent on the recording
// fake.
#include "fakes/HalvaneFake.h"
#include "reporting/ReportingFixtures.h"
#include "reporting/ReportingTesting.h"

#include <gmock/gmock.h>

namespace tamsel::testing {
namespace {

using Op = FakeHalvaneOperation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ServiceTasks : public ::testing::Test {
 protected:
  void SetUp() override { fakeHalvaneReset(); }
  ReportingTrace trace;
};

TEST_F(ServiceTasks, UploadFlagFollowsTheConfiguredBackends) {
  FakeHalvaneScript script;
  script.configuration = FakeHalvaneConfiguration::Later;
  fakeHalvaneReset(script);
  HalvaneRef handle = nullptr;
  std::vector<bool> seenInCompletion;
  HalvaneHandle agent(reportingCreateAgent(1, 7, [&](const ReportingBackendList&) {
    seenInCompletion.push_back(reportingGetUploadFlag(handle));
  }));
  handle = agent.get();
  EXPECT_FALSE(reportingGetUploadFlag(agent.get()));
  fakeHalvaneCompletePendingConfigurations(fakeHalvaneBackendList({"other", "kHalvaneBackendUploadServer"}));
  EXPECT_TRUE(reportingGetUploadFlag(agent.get()));
  EXPECT_THAT(seenInCompletion, ElementsAre(true));
  EXPECT_FALSE(reportingGetUploadFlag(nullptr));
}

TEST_F(ServiceTasks, PeriodicTasksForwardToTheClientsCallback) {
  HalvaneHandle agent(reportingCreateAgent(1, 7));
  EXPECT_TRUE(reportingRegisterPeriodicTask(agent.get(), 3, true, false, [](const MutablePropertyDictionaryRef& values) {
    values->set("Temp", PropertyValue::i32(30));
  }));
  EXPECT_TRUE(reportingRegisterPeriodicTask(agent.get(), 4, false, true, nullptr));
  drainReportingQueue(agent.get());
  const std::vector<FakeHalvaneCall> registered = fakeHalvaneCallsOf(Op::RegisterPeriodicTask);
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0].module, 3);
  EXPECT_TRUE(registered[0].needToUpdate);
  EXPECT_FALSE(registered[0].needToReport);
  EXPECT_TRUE(registered[1].needToReport);
  const auto filled = fakeHalvaneRunPeriodicTasks();
  ASSERT_EQ(filled.size(), 2u);
  EXPECT_EQ(filled[0].second->description(), R"({"Temp": 30})");
  EXPECT_TRUE(filled[1].second->empty());

  EXPECT_TRUE(reportingUnregisterPeriodicTask(agent.get(), 3));
  EXPECT_FALSE(reportingUnregisterPeriodicTask(agent.get(), 3));
  // From the agent's own queue waiting would never end: refused.
  bool onQueue = true;
  agentView(agent.get()).reportingQueue->sync([&] { onQueue = reportingUnregisterPeriodicTask(agent.get(), 4); });
  EXPECT_FALSE(onQueue);
  reportingReleaseObject(agent.get());
  EXPECT_FALSE(reportingUnregisterPeriodicTask(agent.get(), 4));
  EXPECT_FALSE(reportingRegisterPeriodicTask(nullptr, 1, true, true, nullptr));
  EXPECT_FALSE(reportingUnregisterPeriodicTask(nullptr, 1));
  EXPECT_THAT(trace.lines(),
              ElementsAre(prefixedLine("ERROR", "reportingUnregisterPeriodicTask: called on the agent's own reporting "
                                                "queue; refused."),
                          reportingLine("INFO", "ReportingKx(reportingUnregisterPeriodicTask): invalid object.")));
}

TEST_F(ServiceTasks, TimerAndUploadReachTheService) {
  HalvaneHandle agent(reportingCreateAgent(1, 7));
  EXPECT_TRUE(reportingStartTimer(agent.get(), 2, 5, 33, 1));
  EXPECT_TRUE(reportingStopTimer(agent.get()));
  EXPECT_TRUE(reportingUploadFileWithName(agent.get(), PropertyValue::string("https://up.example/logs?id=4")));
  EXPECT_TRUE(reportingUploadFileWithName(agent.get(), PropertyValue::string("not a url")));
  drainReportingQueue(agent.get());
  const FakeHalvaneCall timer = fakeHalvaneCallsOf(Op::StartLogTimer).at(0);
  EXPECT_EQ(std::tie(timer.interval, timer.multiplier, timer.category, timer.type),
            std::make_tuple(2, 5, uint16_t{33}, uint16_t{1}));
  EXPECT_EQ(fakeHalvaneCallsOf(Op::StopLogTimer).size(), 1u);
  const std::vector<FakeHalvaneCall> uploads = fakeHalvaneCallsOf(Op::UploadFile);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].url, "https://up.example/logs?id=4");
  EXPECT_EQ(uploads[1].url, std::nullopt);
  EXPECT_THAT(trace.lines(), ElementsAre(reportingLine("INFO", "reportingUploadFileWithName: successful."),
                                         reportingLine("INFO", "reportingUploadFileWithName: failed.")));
  EXPECT_FALSE(reportingStartTimer(nullptr, 1, 1, 1, 1));
  EXPECT_FALSE(reportingStopTimer(nullptr));
  EXPECT_FALSE(reportingUploadFileWithName(nullptr, PropertyValue::string("https://x")));
}

}  // namespace
}  // namespace tamsel::testing
