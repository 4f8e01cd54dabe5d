// The reporting agent against the recording fake plugin: creation, the event submission path,
// the aggregation of a video call into segment and call reports, the service's callbacks, the
// release of the service instance and the agent's destruction.
#include "fakes/HalvaneFake.h"
#include "reporting/ReportingFixtures.h"
#include "reporting/ReportingTesting.h"

#include <gmock/gmock.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tamsel::testing {
namespace {

using Op = FakeHalvaneOperation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The first three categories are sent by the tests and drive the aggregation: a connection, a
// change of duplication and periodic measurements. The last two are sent by the agent itself, for
// a finished segment and for the whole call.
constexpr uint16_t kConnection = 51;
constexpr uint16_t kDuplication = 55;
constexpr uint16_t kRealTimeStats = 33;
constexpr uint16_t kSegmentReport = 70;
constexpr uint16_t kCallReport = 71;

PropertyDictionaryRef connectionPayload() {
  return PropertyDictionary::make({{"ConnectionType", PropertyValue::string("P2P")},
                                   {"LocalInterfaceType", PropertyValue::string("WiFi")},
                                   {"RemoteInterfaceType", PropertyValue::string("WiFi")}});
}
// Each tick carries the same values, so the tests differ only in how many ticks they send and
// where these fall among the other events.
PropertyDictionaryRef statsPayload() {
  return PropertyDictionary::make({{"RTT", PropertyValue::u32(100)},
                                   {"PLR", PropertyValue::u32(50)},
                                   {"TTxR", PropertyValue::u32(500)},
                                   {"ATxR", PropertyValue::u32(40)}});
}

// The fixed entry point name is what shows up in trace lines such as "reportingTestEvent: error
// code 5." The result says whether the event was taken for the queue; a later refusal by the
// service shows only in the trace.
bool send(HalvaneRef agent, uint16_t category, uint16_t type = 0, PropertyDictionaryRef payload = nullptr) {
  return submitReportingEvent(agent, "reportingTestEvent", category, type, std::move(payload));
}

std::vector<uint16_t> categoriesOf(const std::vector<FakeHalvaneCall>& calls) {
  std::vector<uint16_t> categories;
  for (const FakeHalvaneCall& call : calls) categories.push_back(call.category);
  return categories;
}

// Waits until the agent behind the handle is gone (its instance destroyed).
void waitUntilAllInstancesGone() {
  // An agent's last reference may be dropped by a closure on its reporting queue, so destruction
  // can finish after the test gave up its handle. The loop polls for at most 2000 times 5 ms,
  // about 10 seconds.
  for (int i = 0; i < 2000 && fakeHalvaneLiveInstances() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After a timeout this reports a failure, so a leaked instance fails the test and does not hang
  // it.
  EXPECT_EQ(fakeHalvaneLiveInstances(), 0u);
}

// The fake is shared by all tests in the process, so each one starts from a reset fake. TearDown
// runs after the test body's locals are gone, handles included, and waits until no instance is
// left that could still record calls into the next test.
class ReportingAgent : public ::testing::Test {
 protected:
  void SetUp() override { fakeHalvaneReset(); }
  void TearDown() override { waitUntilAllInstancesGone(); }
  ReportingTrace trace;
};

// With the fake's default script the configuration completes at once, inside the creation. The
// received list can therefore be read right after the call, without a drain.
TEST_F(ReportingAgent, CreationHandsTheServiceTheSessionAndSetsUpOnTheCreatingThread) {
  std::vector<std::string> received;
  HalvaneHandle agent(reportingCreateAgent(4711, 7, [&](const ReportingBackendList& backends) { received = *backends; }));
  ASSERT_TRUE(agent);
  const std::vector<FakeHalvaneCall> calls = fakeHalvaneCalls();
  std::vector<Op> operations;
  for (const FakeHalvaneCall& call : calls) operations.push_back(call.operation);
  EXPECT_THAT(operations, ElementsAre(Op::BundleInfoDictionary, Op::InitWithAggregationBlock,
                                      Op::SetMessageLoggingBlock, Op::StartConfiguration));
  // Creation does not go through the reporting queue: all four operations run on the caller's
  // thread.
  for (const FakeHalvaneCall& call : calls) EXPECT_EQ(call.thread, std::this_thread::get_id());

  // Index 1 is the initialization, which follows the lookup of the bundle information. The lookup
  // has to come first because the version it yields goes into the session info.
  const FakeHalvaneCall& created = calls[1];
  ASSERT_NE(created.sessionInfo, nullptr);
  // The text fixes the entries and their order: client type 7 and session 4711 come from the
  // arguments, the version from the fake.
  EXPECT_EQ(created.sessionInfo->description(),
            R"({"kHalvaneSessionInfoClientType": 7, "kHalvaneSessionInfoClientVersion": "42.7-fake", )"
            R"("kHalvaneSessionInfoSessionID": 4711, "kHalvaneSessionInfoBatchEvent": 0, )"
            R"("kHalvaneSessionInfoRequireUserInfo": 1})");
  // The description prints a bare number for each of these kinds, even 1 for the Bool, so a wrong
  // kind would pass the text comparison above. The kinds are checked separately for that reason.
  const auto kindOf = [&](const char* key) { return created.sessionInfo->find(key)->kind(); };
  EXPECT_EQ(kindOf("kHalvaneSessionInfoClientType"), PropertyValue::Kind::I32);
  EXPECT_EQ(kindOf("kHalvaneSessionInfoSessionID"), PropertyValue::Kind::U32);
  EXPECT_EQ(kindOf("kHalvaneSessionInfoBatchEvent"), PropertyValue::Kind::I32);
  EXPECT_EQ(kindOf("kHalvaneSessionInfoRequireUserInfo"), PropertyValue::Kind::Bool);
  // Client type 7 is created without user info, which is also why the view below reports it as not
  // set.
  EXPECT_EQ(created.userInfo, nullptr);
  EXPECT_THAT(created.frameworks,
              ElementsAre("libva.so.2", "libgstreamer-1.0.so.0", "libtamseltrace.so.1", "libHalvane.so.1"));
  EXPECT_TRUE(created.hasAggregationBlock);

  const AgentView view = agentView(agent.get());
  EXPECT_EQ(view.client, 7);
  EXPECT_EQ(view.callID, 4711u);
  EXPECT_FALSE(view.isUserInfoSet);
  EXPECT_NE(view.aggregator, nullptr);
  EXPECT_EQ(view.reportingQueue->label(), "org.drevin.Korvo.reporting");
  ASSERT_NE(view.backends, nullptr);
  EXPECT_THAT(*view.backends, ElementsAre("fake-backend"));
  EXPECT_THAT(received, ElementsAre("fake-backend"));
  EXPECT_THAT(trace.lines(), IsEmpty());
}

// Of the four client types tried, 7 alone gets an aggregation block, while 11 and 13 alone get
// user info at creation. Type 1 gets neither.
TEST_F(ReportingAgent, ClientTypeChoosesUserInfoAndAggregation) {
  struct Case {
    int32_t clientType;
    const char* userInfo;  // description of the table handed over, or null
    bool aggregation;
  };
  for (const Case& c : {Case{7, nullptr, true},
                        Case{11, R"({"kHalvaneUserInfoClientName": "WiFiCalling", "kHalvaneUserInfoServiceName": ""})",
                             false},
                        Case{13, R"({"kHalvaneUserInfoClientName": "Hestor", "kHalvaneUserInfoServiceName": "IPCamera"})",
                             false},
                        Case{1, nullptr, false}}) {
    // The reset clears the calls of the previous case, so the first initialization found and the
    // counts below belong to this agent.
    fakeHalvaneReset();
    HalvaneHandle agent(reportingCreateAgent(9, c.clientType));
    ASSERT_TRUE(agent);
    const FakeHalvaneCall created = fakeHalvaneCallsOf(Op::InitWithAggregationBlock).at(0);
    EXPECT_EQ(created.userInfo ? created.userInfo->description() : "none", c.userInfo ? c.userInfo : "none")
        << c.clientType;
    EXPECT_EQ(created.hasAggregationBlock, c.aggregation) << c.clientType;
    const AgentView view = agentView(agent.get());
    // This is read before the calls that set user info, so it shows what creation alone decided.
    EXPECT_EQ(view.isUserInfoSet, c.userInfo != nullptr) << c.clientType;

    // The Vantle user info goes once, and only to agents created without user info.
    setReportingUserInfo(agent.get());
    setReportingUserInfo(agent.get());
    // The fetch and the flush run on the reporting queue; without the drain the counts could be
    // read too early.
    drainReportingQueue(agent.get());
    const std::vector<FakeHalvaneCall> fetches = fakeHalvaneCallsOf(Op::FetchReportingStates);
    // Types 11 and 13 already have user info from creation, so neither of the two calls may reach
    // the service.
    if (c.userInfo != nullptr) {
      EXPECT_THAT(fetches, IsEmpty()) << c.clientType;
      continue;
    }
    // Two calls and one fetch: the first marks the user info as set and the second finds it so.
    ASSERT_EQ(fetches.size(), 1u) << c.clientType;
    EXPECT_EQ(fetches[0].userInfo->description(),
              R"({"kHalvaneUserInfoClientName": "Korvalink", "kHalvaneUserInfoServiceName": "Vantle"})");
    EXPECT_TRUE(view.reportingQueue != nullptr);
    EXPECT_EQ(fakeHalvaneCallsOf(Op::FlushMessages).size(), 1u);
    // The order number rises with each recorded call, so this shows that the flush follows the
    // fetch.
    EXPECT_GT(fakeHalvaneCallsOf(Op::FlushMessages)[0].order, fetches[0].order);
  }
}

// The scripted values come back in the text: three fetched backends give "fetched 3 backends", and
// the flush code 9 is printed as it is. Both are DEBUG lines, the flush error included.
TEST_F(ReportingAgent, SetUserInfoTracesTheFetchAndAFlushError) {
  FakeHalvaneScript script;
  script.fetchedBackends = {"a", "b", "c"};
  script.flushErrorCode = 9;
  fakeHalvaneReset(script);
  HalvaneHandle agent(reportingCreateAgent(9, 7));
  setReportingUserInfo(agent.get());
  drainReportingQueue(agent.get());
  EXPECT_THAT(trace.lines(), ElementsAre(prefixedLine("DEBUG", "fetchReportingStatesWithUserInfo: fetched 3 backends"),
                                         prefixedLine("DEBUG", "flushMessages: error code 9.")));
}

// The events are also noted in a list of expected categories as they are sent. It ends with 1 + 4
// + 1 + 3 + 2 = 11 entries, against which the recorded messages are compared once the reports are
// taken out.
TEST_F(ReportingAgent, AWholeVideoCallReachesTheServiceInOrderWithItsSegmentAndCallReports) {
  HalvaneHandle agent(reportingCreateAgent(4711, 7));
  ASSERT_TRUE(agent);
  std::vector<uint16_t> events{kConnection};
  ASSERT_TRUE(send(agent.get(), kConnection, 0, connectionPayload()));
  for (int tick = 0; tick < 4; ++tick) {
    ASSERT_TRUE(send(agent.get(), kRealTimeStats, 0, statsPayload()));
    events.push_back(kRealTimeStats);
  }
  // Duplication replaces the segment: its report goes out as category 70 meanwhile.
  ASSERT_TRUE(send(agent.get(), kDuplication, 0));
  events.push_back(kDuplication);
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_TRUE(send(agent.get(), kRealTimeStats, 0, statsPayload()));
    events.push_back(kRealTimeStats);
  }
  for (uint16_t other : {uint16_t{6}, uint16_t{12}}) {
    ASSERT_TRUE(send(agent.get(), other, 1));
    events.push_back(other);
  }
  // Waits for 11 events plus the replaced segment's report, 12 messages in all, before the handle
  // is dropped. The two messages still to come are then the ones that destruction sends.
  ASSERT_TRUE(fakeHalvaneWaitForCalls(Op::SendMessage, events.size() + 1));
  agent = HalvaneHandle();
  waitUntilAllInstancesGone();

  const std::vector<FakeHalvaneCall> sent = fakeHalvaneSentMessages();
  std::vector<uint16_t> eventsSent;
  std::vector<std::size_t> segmentReports;
  // The replaced segment's report is sent alongside the later events, so its exact place can vary.
  // Sorting reports and events apart lets the order of the events be checked strictly and the
  // report's position loosely.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].category == kSegmentReport) {
      segmentReports.push_back(i);
    } else if (sent[i].category != kCallReport) {
      eventsSent.push_back(sent[i].category);
    }
  }
  EXPECT_EQ(eventsSent, events);
  ASSERT_EQ(segmentReports.size(), 2u);
  // Three reports are added to the 11 events, 14 messages in all: two for segments and one for the
  // call.
  ASSERT_EQ(sent.size(), events.size() + 3);
  // The replaced segment's report after the duplication change; the last one and the call report
  // after every event.
  EXPECT_GT(segmentReports[0], 5u);
  // The event list puts the connection at index 0, four ticks at 1 to 4 and the duplication change
  // at 5, so the first report must lie beyond 5. The second has a fixed place: index 12 of 14,
  // just before the call report.
  EXPECT_EQ(segmentReports[1], sent.size() - 2);
  EXPECT_EQ(sent.back().category, kCallReport);
  for (const FakeHalvaneCall& report : {sent[segmentReports[0]], sent[segmentReports[1]], sent.back()}) {
    EXPECT_EQ(report.type, 0);
    ASSERT_NE(report.payload, nullptr);
    EXPECT_FALSE(report.payload->empty());
  }
  EXPECT_EQ(sent.back().payload->size(), 20u);
  // Every send ran on one queue, never on the test's thread.
  for (const FakeHalvaneCall& call : sent) {
    EXPECT_NE(call.thread, std::this_thread::get_id());
  }
  EXPECT_THAT(trace.lines(), IsEmpty());
}

// The aggregator is fed through the block given to the service at creation and not by the
// submission path, so messages the agent did not send count as well.
TEST_F(ReportingAgent, EveryMessageTheServiceSendsIsHandedToTheAggregator) {
  HalvaneHandle agent(reportingCreateAgent(1, 7));
  // Sent by the service on its own, not through the agent: the aggregator still gets them.
  fakeHalvaneHandToAggregation(kConnection, 0, connectionPayload());
  for (int tick = 0; tick < 3; ++tick) fakeHalvaneHandToAggregation(kRealTimeStats, 0, statsPayload());
  const PropertyDictionaryRef segment = agentView(agent.get()).aggregator->aggregatedSegmentReport();
  ASSERT_NE(segment, nullptr);
  EXPECT_FALSE(segment->empty());
}

// After a release the agent object lives on without its service instance. Events are still taken
// for the queue, then dropped with a trace line, and the final reports fail in the same way when
// the agent goes.
TEST_F(ReportingAgent, ReleasedServiceInstanceRefusesEventsAndFinalReportsFailWithCodeZero) {
  HalvaneHandle agent(reportingCreateAgent(3, 7));
  send(agent.get(), kConnection, 0, connectionPayload());
  for (int tick = 0; tick < 3; ++tick) send(agent.get(), kRealTimeStats, 0, statsPayload());
  reportingReleaseObject(agent.get());
  // Still true, because the queue accepts the event; the missing instance is noticed when the
  // closure runs, and is traced under the name given here.
  EXPECT_TRUE(submitReportingEvent(agent.get(), "reportingConnected", 6, 0, nullptr));
  drainReportingQueue(agent.get());
  // The check itself traces the refusal with the name it is given, which yields the second of the
  // four expected lines.
  EXPECT_FALSE(validReportingObject(agent.get(), "reportingSomething"));
  // The instance is gone once released; the agent stays with its owner.
  EXPECT_EQ(fakeHalvaneLiveInstances(), 0u);
  EXPECT_EQ(agentView(agent.get()).client, 7);
  agent = HalvaneHandle();

  // One connection and three ticks were posted ahead of the release and went out. Neither the
  // later event nor the two final reports reached the service.
  EXPECT_EQ(fakeHalvaneSentMessages().size(), 4u);
  // The last two lines are traced while the agent is being destroyed, possibly on another thread.
  // Waiting for the instance count would not help, since it has been zero since the release, so
  // the trace itself is waited for.
  EXPECT_THAT(trace.linesOnceThereAre(4), ElementsAre(reportingLine("INFO", "ReportingKx(reportingConnected): invalid object."),
                                         reportingLine("INFO", "ReportingKx(reportingSomething): invalid object."),
                                         reportingLine("INFO", "sendAggregatedReport: error code 0."),
                                         reportingLine("INFO", "sendAggregatedReport: error code 0.")));
}

// Category 6 on its own gives the aggregator nothing to report. Both final reports stay empty and
// are left out, so the event is the only message.
TEST_F(ReportingAgent, EmptyFinalReportsSendNothing) {
  HalvaneHandle agent(reportingCreateAgent(3, 7));
  send(agent.get(), 6, 0);
  agent = HalvaneHandle();
  waitUntilAllInstancesGone();
  EXPECT_THAT(categoriesOf(fakeHalvaneSentMessages()), ElementsAre(6));
}

// The service hands a message to the aggregator only once it has accepted it. With each send
// refused, one connection and three ticks give four identical trace lines and no call report.
TEST_F(ReportingAgent, RefusedMessagesAreTracedWithTheirCode) {
  FakeHalvaneScript script;
  script.refuseMessagesWithCode = 5;
  fakeHalvaneReset(script);
  HalvaneHandle agent(reportingCreateAgent(3, 7));
  send(agent.get(), kConnection, 0, connectionPayload());
  for (int tick = 0; tick < 3; ++tick) send(agent.get(), kRealTimeStats, 0, statsPayload());
  drainReportingQueue(agent.get());
  // The refused messages never reached the aggregator: no segment was started.
  EXPECT_EQ(agentView(agent.get()).aggregator->aggregatedCallReport(), nullptr);
  const Diagnostic refused = prefixedLine("ERROR", "reportingTestEvent: error code 5.");
  EXPECT_THAT(trace.lines(), ElementsAre(refused, refused, refused, refused));
}

// Two kinds of wrong handle are tried: null, and a handle that is valid but wraps a bare service
// instance with no agent around it.
TEST_F(ReportingAgent, HandlesOfNoAgentAreRefused) {
  EXPECT_FALSE(send(nullptr, 6));
  setReportingUserInfo(nullptr);
  reportingReleaseObject(nullptr);
  EXPECT_FALSE(validReportingObject(nullptr, "reportingConnected"));

  // The instance is made directly from the fake's class, so the handle built from it is a real
  // object of the wrong type, which a null check alone would let through.
  HalvaneInstanceRef instance = HalvaneClassNamed("Halvane")->initWithSessionInfo_userInfo_frameworksToCheck(
      PropertyDictionary::make(), nullptr, {});
  HalvaneHandle other(makeServiceInstanceHandle(instance));
  instance.reset();
  EXPECT_FALSE(send(other.get(), 6));
  setReportingUserInfo(other.get());
  reportingReleaseObject(other.get());
  EXPECT_THAT(fakeHalvaneSentMessages(), IsEmpty());
  EXPECT_THAT(fakeHalvaneCallsOf(Op::FetchReportingStates), IsEmpty());
  // Not each refusal is traced: submitting an event and setting user info stay silent for both
  // handles. The three lines are the release and the validity check with null, then the release
  // with the foreign handle.
  EXPECT_THAT(trace.lines(), ElementsAre(reportingLine("INFO", "ReportingKx(reportingReleaseObject): invalid object."),
                                         reportingLine("INFO", "ReportingKx(reportingConnected): invalid object."),
                                         reportingLine("INFO", "ReportingKx(reportingReleaseObject): invalid object.")));
}

// A refused session ends creation right after the initialization: no logging block is set, no
// configuration is started and the caller's completion is not called. A plain refusal leaves no
// trace line, unlike an exception from the same call.
TEST_F(ReportingAgent, RefusedSessionGivesNullAndSendsNothing) {
  FakeHalvaneScript script;
  script.refuseSession = true;
  fakeHalvaneReset(script);
  bool completed = false;
  EXPECT_EQ(reportingCreateAgent(3, 7, [&](const ReportingBackendList&) { completed = true; }), nullptr);
  EXPECT_FALSE(completed);
  EXPECT_THAT(fakeHalvaneSentMessages(), IsEmpty());
  EXPECT_THAT(fakeHalvaneCallsOf(Op::SetMessageLoggingBlock), IsEmpty());
  EXPECT_THAT(trace.lines(), IsEmpty());
}

// Only a failure of the initialization costs the agent. After a failure in one of the other five
// operations the agent exists and is used and destroyed as usual.
TEST_F(ReportingAgent, ExceptionsFromTheServiceAreTracedAndTakenAsRefusals) {
  struct Case {
    Op operation;
    bool created;
    const char* traced;
  };
  for (const Case& c :
       {Case{Op::InitWithAggregationBlock, false, "initWithSessionInfo:userInfo:frameworksToCheck:aggregationBlock:"},
        Case{Op::BundleInfoDictionary, true, "bundleInfoDictionary"},
        Case{Op::SetMessageLoggingBlock, true, "setMessageLoggingBlock:"},
        Case{Op::StartConfiguration, true, "startConfigurationWithCompletionHandler:"},
        Case{Op::SendMessage, true, "sendMessageWithCategory:type:payload:error:"},
        Case{Op::FetchReportingStates, true, "fetchReportingStatesWithUserInfo:fetchComplete:"}}) {
    FakeHalvaneScript script;
    script.throwFrom = {c.operation};
    fakeHalvaneReset(script);
    // The trace spans the whole test, so the lines of the previous case have to be passed over
    // before the first line is checked.
    trace.skip();
    HalvaneHandle agent(reportingCreateAgent(3, 7));
    EXPECT_EQ(static_cast<bool>(agent), c.created) << c.traced;
    // In the first case the handle is null here, and the calls that follow are made with it all
    // the same. They add no step to the creation failure already traced.
    send(agent.get(), 6);
    setReportingUserInfo(agent.get());
    drainReportingQueue(agent.get());
    agent = HalvaneHandle();
    waitUntilAllInstancesGone();
    // The expected text joins the operation's selector with the exception's message, which names
    // the operation that was scripted to fail.
    const std::string threw = std::string(c.traced) + ": the reporting service threw (fake Halvane: scripted failure of " +
                              fakeHalvaneOperationName(c.operation) + "); taken as a refusal.";
    std::vector<Diagnostic> lines = trace.lines();
    ASSERT_FALSE(lines.empty()) << c.traced;
    // Only the first line is compared for each case, because later steps may trace too, such as
    // the fetch of backends after a failed send.
    EXPECT_EQ(lines[0], prefixedLine("ERROR", threw));
    // A service without a version is "Unknown"; a send that threw is an event refused with code 0.
    if (c.operation == Op::BundleInfoDictionary) {
      EXPECT_EQ(lines.at(1), prefixedLine("ERROR", "initWithCallID:clientType:: ZqBundleVersion for Halvane class "
                                                   "returned nil. Defaulting it to 'Unknown'"));
    }
    if (c.operation == Op::SendMessage) {
      // The exception left no error code behind, so the refusal is traced with 0, as a second line
      // after the one about the exception.
      EXPECT_EQ(lines.at(1), prefixedLine("ERROR", "reportingTestEvent: error code 0."));
    }
  }
}

// A text with the session's address is completed by client type: 7 gets one suffix, 11 and 13
// another, both ending up with the session number 77 given at creation. For type 1 that text is
// not traced at all. Other texts are the same for each type.
TEST_F(ReportingAgent, ServiceTextsAreTracedByClientType) {
  const PropertyValueRef address = PropertyValue::string("URL for the session is: https://x.example/s/1");
  // The percent sign shows that the text is traced literally and not taken as a format string.
  const PropertyValueRef plain = PropertyValue::string("uploading 3 % of batch");
  struct Case {
    int32_t clientType;
    std::vector<Diagnostic> lines;
  };
  const Diagnostic plainLine = reportingLine("DEBUG", "ReportingKx: uploading 3 % of batch");
  for (const Case& c : {Case{7, {reportingLine("INFO", "ReportingKx: URL for the session is: https://x.example/s/1"
                                                       "/dashboard/log/?sequences=77&override=yes"),
                                 plainLine}},
                        Case{11, {reportingLine("INFO", "ReportingKx: URL for the session is: https://x.example/s/1"
                                                        "/drevin/find_session/77"),
                                  plainLine}},
                        Case{13, {reportingLine("INFO", "ReportingKx: URL for the session is: https://x.example/s/1"
                                                        "/drevin/find_session/77"),
                                  plainLine}},
                        Case{1, {plainLine}}}) {
    FakeHalvaneScript script;
    // A number stands between the two strings, and no line is expected for it.
    script.loggingTexts = {address, PropertyValue::u32(5), plain};
    fakeHalvaneReset(script);
    trace.skip();
    HalvaneHandle agent(reportingCreateAgent(77, c.clientType));
    // Later, from another thread, as a service's own thread would.
    std::thread([&] { fakeHalvaneHandLoggingTexts({PropertyValue::array({plain})}); }).join();
    // The plain text is handed over twice, the second time wrapped in an array, yet a single line
    // is expected for it. The join before this makes sure the second delivery is over.
    EXPECT_EQ(trace.lines(), c.lines) << c.clientType;
  }
}

// The table lists how often the caller's completion runs and with what: once or twice with one
// backend, once with an empty list, once with a null list, not at all, or later with two. A null
// list and an empty one stay distinct, as nullopt and 0.
TEST_F(ReportingAgent, ConfigurationCompletionStoresTheBackendsBeforeTheCallersCompletion) {
  struct Case {
    FakeHalvaneConfiguration configuration;
    std::vector<std::optional<std::size_t>> completions;  // sizes of the lists the caller got
  };
  for (const Case& c : {Case{FakeHalvaneConfiguration::AtOnce, {1}}, Case{FakeHalvaneConfiguration::Twice, {1, 1}},
                        Case{FakeHalvaneConfiguration::EmptyList, {0}},
                        Case{FakeHalvaneConfiguration::NullList, {std::nullopt}},
                        Case{FakeHalvaneConfiguration::Never, {}}, Case{FakeHalvaneConfiguration::Later, {2}}}) {
    FakeHalvaneScript script;
    script.configuration = c.configuration;
    fakeHalvaneReset(script);
    std::vector<std::optional<std::size_t>> completions;
    // Stays null while the agent is being created, so completions that arrive inside the creation
    // skip the order check. It takes effect for the delayed configuration, which completes after
    // the handle is known.
    HalvaneRef handle = nullptr;
    std::atomic<bool> storedFirst{true};
    HalvaneHandle agent(reportingCreateAgent(5, 7, [&](const ReportingBackendList& backends) {
      completions.push_back(backends ? std::optional(backends->size()) : std::nullopt);
      // Equal pointers are enough; otherwise the contents are compared, and only if both lists
      // exist. If the agent still held the old list at this moment, the completion would have run
      // too early.
      if (handle != nullptr && agentView(handle).backends != backends &&
          !(agentView(handle).backends && backends && *agentView(handle).backends == *backends)) {
        storedFirst = false;
      }
    }));
    handle = agent.get();
    // Completes the delayed case with two backends, hence its expected size of 2. In the other
    // cases it must not add a completion, which the comparison below also covers.
    fakeHalvaneCompletePendingConfigurations(fakeHalvaneBackendList({"one", "two"}));
    EXPECT_EQ(completions, c.completions) << static_cast<int>(c.configuration);
    EXPECT_TRUE(storedFirst);
    const ReportingBackendList stored = agentView(agent.get()).backends;
    // The last completion decides what is stored. With none, or with a null list, the agent holds
    // no list; an empty list is stored as an empty list.
    if (c.completions.empty() || !c.completions.back()) {
      EXPECT_EQ(stored, nullptr);
    } else {
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->size(), *c.completions.back());
    }
    // A service that never completes keeps its callback; the agent still goes with its handle.
    agent = HalvaneHandle();
    waitUntilAllInstancesGone();
  }
}

// The caller's function runs inside the creation, so an exception escaping from it would abort the
// creation. It is caught and traced, and the agent keeps the backends that were stored beforehand.
TEST_F(ReportingAgent, AThrowingCompletionOfTheCallerStopsAtTheLibrary) {
  HalvaneHandle agent(reportingCreateAgent(5, 7, [](const ReportingBackendList&) { throw std::runtime_error("x"); }));
  ASSERT_TRUE(agent);
  EXPECT_NE(agentView(agent.get()).backends, nullptr);
  EXPECT_THAT(trace.lines(),
              ElementsAre(prefixedLine("ERROR", "reportingCreateAgent: the caller's completion threw; ignored.")));
}

// Everything posted while the queue is busy is taken in one turn: events, the other entry points'
// work and the release must still run one at a time in posting order.
TEST_F(ReportingAgent, WorkPostedWhileTheQueueIsBusyRunsInPostingOrderAcrossEntryPoints) {
  // Client type 1 has no aggregation, so no segment or call reports mix with the calls compared
  // below.
  HalvaneHandle agent(reportingCreateAgent(9, 1));
  drainReportingQueue(agent.get());
  // Calls up to here belong to the creation; the comparison starts at this index.
  const std::size_t before = fakeHalvaneCalls().size();
  std::atomic<bool> held{true};
  // Keeps the queue busy so that everything posted below piles up behind this closure. Nothing
  // before the flag is cleared may leave the test early, or the closure would spin on and refer to
  // a local that is gone.
  agentView(agent.get()).reportingQueue->async([&] {
    while (held) std::this_thread::yield();
  });
  send(agent.get(), 1);
  setReportingUserInfo(agent.get());
  send(agent.get(), 2);
  EXPECT_TRUE(reportingStartTimer(agent.get(), 5, 1, 3, 0));
  send(agent.get(), 3);
  reportingReleaseObject(agent.get());
  // Posted after the release, so it finds no instance. It shows up as the second trace line and
  // not as a fourth send.
  send(agent.get(), 4);
  // Must come before the drain, which would otherwise wait for a queue that is itself waiting for
  // this flag.
  held = false;
  drainReportingQueue(agent.get());

  std::vector<std::pair<Op, uint16_t>> calls;
  const std::vector<FakeHalvaneCall> all = fakeHalvaneCalls();
  for (std::size_t i = before; i < all.size(); ++i) calls.emplace_back(all[i].operation, all[i].category);
  // Calls without a category are recorded with 0. The timer's 3 is its category argument, from
  // interval 5, multiplier 1, category 3 and type 0. The instance's destruction takes the place
  // where the release was posted.
  EXPECT_THAT(calls, ElementsAre(std::pair(Op::SendMessage, 1), std::pair(Op::FetchReportingStates, 0),
                                 std::pair(Op::FlushMessages, 0), std::pair(Op::SendMessage, 2),
                                 std::pair(Op::StartLogTimer, 3), std::pair(Op::SendMessage, 3),
                                 std::pair(Op::InstanceDestroyed, 0)));
  EXPECT_THAT(trace.linesOnceThereAre(2),
              ElementsAre(prefixedLine("DEBUG", "fetchReportingStatesWithUserInfo: fetched 1 backends"),
                          reportingLine("INFO", "ReportingKx(reportingTestEvent): invalid object.")));
}

// The last reference goes on the very queue that has to send the final reports, so destruction
// must not wait for that queue. The reports still have to follow the five events already posted.
TEST_F(ReportingAgent, DestructionOnTheReportingQueueSendsTheFinalReportsAfterEveryEvent) {
  FakeHalvaneScript script;
  std::atomic<bool> held{true};
  // The first event waits until the test dropped its handle: the queued closures then hold the
  // last references, and the agent goes on its own reporting queue.
  script.onCall = [&](const FakeHalvaneCall& call) {
    // Only the connection event is held back. It is the first one posted, so the other four stay
    // queued behind it while the handle is dropped.
    if (call.operation == Op::SendMessage && call.category == kConnection) {
      while (held) std::this_thread::yield();
    }
  };
  fakeHalvaneReset(script);
  HalvaneHandle agent(reportingCreateAgent(8, 7));
  send(agent.get(), kConnection, 0, connectionPayload());
  for (int tick = 0; tick < 3; ++tick) send(agent.get(), kRealTimeStats, 0, statsPayload());
  send(agent.get(), 6);
  agent = HalvaneHandle();
  // Cleared only after the handle is gone. In the other order the queue could run empty first, and
  // the agent would then be destroyed on the test's thread.
  held = false;
  // The script's callback refers to the flag declared in this test, so the queue's work has to be
  // over before the test returns. The messages are also complete only then.
  waitUntilAllInstancesGone();
  // With one queue and one segment the whole order is fixed: five events, then the segment's
  // report, then the call report.
  EXPECT_THAT(categoriesOf(fakeHalvaneSentMessages()),
              ElementsAre(kConnection, kRealTimeStats, kRealTimeStats, kRealTimeStats, 6, kSegmentReport, kCallReport));
}

}  // namespace
}  // namespace tamsel::testing
