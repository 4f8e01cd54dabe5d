// The game-services variant over the recording fake service: what the creation hands the
// service, what each entry point sends, and the handle's life across the configuration's outcome.
#include "fakes/HalvaneFake.h"
#include "linking/LinkingTesting.h"
#include "reporting/HalvaneObject.h"
#include "reporting/ZebFixtures.h"

#include <tamsel/reporting/Reporting.h>
#include <tamsel/timing/TimingCollection.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace tamsel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Op = FakeHalvaneOperation;
using Texts = std::vector<std::pair<std::string, std::string>>;

// The payload's entries in order, each a string; nullopt for no payload.
std::optional<Texts> textsOf(const PropertyDictionaryRef& payload) {
  if (!payload) return std::nullopt;
  Texts texts;
  for (const auto& [key, value] : *payload) {
    EXPECT_EQ(value->kind(), PropertyValue::Kind::String) << key;
    texts.emplace_back(key, value->description());
  }
  return texts;
}

// A session info's entries in order as "key kind value".
std::vector<std::string> entriesOf(const PropertyDictionaryRef& info) {
  std::vector<std::string> entries;
  if (!info) return entries;
  for (const auto& [key, value] : *info) {
    entries.push_back(key + " " + std::to_string(static_cast<int>(value->kind())) + " " + value->description());
  }
  return entries;
}

// A handle whose instance keeps its configuration completion for fakeHalvaneCompletePendingConfigurations.
HalvaneHandle createWithConfigurationPending() {
  FakeHalvaneScript script;
  script.configuration = FakeHalvaneConfiguration::Later;
  fakeHalvaneReset(script);
  return createZebAgent();
}

std::string kindText(PropertyValue::Kind kind) { return std::to_string(static_cast<int>(kind)); }

TEST(ZebCreation, HandsTheServiceItsSessionInfoAndFrameworksAndTheCallerTheInstance) {
  setGameServicesDirectory("/opt/drevin/GameServices/");
  fakeHalvaneReset();
  HalvaneHandle handle = createZebAgent(4711);
  ASSERT_TRUE(handle);

  std::vector<Op> operations;
  for (const FakeHalvaneCall& call : fakeHalvaneCalls()) operations.push_back(call.operation);
  EXPECT_THAT(operations, ElementsAre(Op::BundleInfoDictionary, Op::Init, Op::SetMessageLoggingBlock,
                                      Op::StartConfiguration));
  const FakeHalvaneCall init = fakeHalvaneCallsOf(Op::Init).at(0);
  const std::string i32 = kindText(PropertyValue::Kind::I32);
  EXPECT_THAT(entriesOf(init.sessionInfo),
              ElementsAre("kHalvaneSessionInfoClientType " + i32 + " 5",
                          "kHalvaneSessionInfoClientVersion " + kindText(PropertyValue::Kind::String) + " " +
                              kFakeHalvaneBundleVersion,
                          "kHalvaneSessionInfoSessionID " + kindText(PropertyValue::Kind::U32) + " 4711",
                          "kHalvaneSessionInfoBatchEvent " + i32 + " 0",
                          "kHalvaneSessionInfoRequireUserInfo " + i32 + " 0"));
  EXPECT_EQ(init.userInfo, nullptr);
  EXPECT_FALSE(init.hasAggregationBlock);
  EXPECT_THAT(init.frameworks, ElementsAre("libva.so.2", "libgstreamer-1.0.so.0", "/opt/drevin/GameServices/",
                                           "libnice.so.10", "libHalvane.so.1"));

  // The handle is the instance itself, of the service-instance kind.
  EXPECT_EQ(handle.get()->kind, HalvaneObject::Kind::ServiceInstance);
  EXPECT_EQ(fakeHalvaneInstanceNumber(handle.get()->serviceInstance.get()),
            fakeHalvaneCallsOf(Op::StartConfiguration).at(0).instance);
}

TEST(ZebCreation, ArgumentsOtherThanTheSessionIdentifierChangeNothing) {
  fakeHalvaneReset();
  HalvaneHandle first(reportingZebCreateAgent("GameKit", "7.1", 3, 99));
  HalvaneHandle second(reportingZebCreateAgent(nullptr, "another version", 65535, 99));
  ASSERT_TRUE(first && second);
  const std::vector<FakeHalvaneCall> inits = fakeHalvaneCallsOf(Op::Init);
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(entriesOf(inits[0].sessionInfo), entriesOf(inits[1].sessionInfo));
  EXPECT_EQ(inits[0].frameworks, inits[1].frameworks);
}

TEST(ZebCreation, ConcurrentFirstCreationsLoadTheServiceOnce) {
  fakeHalvaneReset();
  ZebTrace trace;
  std::vector<HalvaneHandle> handles(8);
  std::vector<std::thread> threads;
  for (HalvaneHandle& handle : handles) threads.emplace_back([&handle] { handle = createZebAgent(); });
  for (std::thread& thread : threads) thread.join();
  for (const HalvaneHandle& handle : handles) EXPECT_TRUE(handle);
  EXPECT_THAT(trace.lines(), IsEmpty());
}

// What the service's configuration does to the creation and to the instance's life.
TEST(ZebCreation, ConfigurationOutcomes) {
  struct Case {
    const char* name;
    FakeHalvaneConfiguration configuration;
    std::vector<std::string> backends;
    bool refuseSession;
    bool givesHandle;
    std::size_t failureLines;
  };
  const Case cases[] = {
      {"backends at once", FakeHalvaneConfiguration::AtOnce, {"b"}, false, true, 0},
      {"empty list at once", FakeHalvaneConfiguration::EmptyList, {}, false, false, 1},
      {"no list at once", FakeHalvaneConfiguration::NullList, {}, false, false, 1},
      {"empty list twice at once", FakeHalvaneConfiguration::Twice, {}, false, false, 2},
      {"backends twice at once", FakeHalvaneConfiguration::Twice, {"b"}, false, true, 0},
      // On the service's own thread while the creation waits in startConfiguration.
      {"empty list on the service's thread", FakeHalvaneConfiguration::OnItsOwnThread, {}, false, false, 1},
      {"backends on the service's thread", FakeHalvaneConfiguration::OnItsOwnThread, {"b"}, false, true, 0},
      // The service keeps the completion and never calls it: the handle alone keeps the instance.
      {"never", FakeHalvaneConfiguration::Never, {}, false, true, 0},
      {"kept for later", FakeHalvaneConfiguration::Later, {}, false, true, 0},
      {"session refused", FakeHalvaneConfiguration::AtOnce, {"b"}, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHalvaneScript script;
    script.configuration = c.configuration;
    script.backends = c.backends;
    script.refuseSession = c.refuseSession;
    fakeHalvaneReset(script);
    ZebTrace trace;
    HalvaneHandle handle = createZebAgent();
    EXPECT_EQ(static_cast<bool>(handle), c.givesHandle);
    EXPECT_EQ(trace.lines(), std::vector<Diagnostic>(c.failureLines, kZebCannotConfigure));
    EXPECT_EQ(fakeHalvaneLiveInstances(), c.givesHandle ? 1u : 0u);
    if (c.refuseSession) {
      EXPECT_THAT(fakeHalvaneCallsOf(Op::SetMessageLoggingBlock), IsEmpty());
    }
    handle = HalvaneHandle();
    EXPECT_EQ(fakeHalvaneLiveInstances(), 0u);
  }
}

// A configuration that fails after the creation returned leaves the caller's handle as it was:
// sends keep going to its instance until the caller drops the handle.
TEST(ZebCreation, ALateEmptyCompletionLeavesTheHandleSendingToItsInstance) {
  HalvaneHandle handle = createWithConfigurationPending();
  ASSERT_TRUE(handle);
  const uint64_t instance = fakeHalvaneCallsOf(Op::StartConfiguration).at(0).instance;

  ZebTrace trace;
  EXPECT_EQ(fakeHalvaneCompletePendingConfigurations(fakeHalvaneBackendList({})), 1u);
  EXPECT_THAT(trace.lines(), ElementsAre(kZebCannotConfigure));
  EXPECT_EQ(fakeHalvaneLiveInstances(), 1u);

  reportingZebLog(handle.get(), 12, 1, "state", "late");
  const std::vector<FakeHalvaneCall> sent = fakeHalvaneSentMessages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].instance, instance);
  handle = HalvaneHandle();
  EXPECT_EQ(fakeHalvaneLiveInstances(), 0u);
}

TEST(ZebCreation, ServiceTextsAreTracedAtInfoAndOtherValuesIgnored) {
  FakeHalvaneScript script;
  script.loggingTexts = {PropertyValue::string("uploader idle"), PropertyValue::u32(3)};
  fakeHalvaneReset(script);
  ZebTrace trace;
  HalvaneHandle handle = createZebAgent();
  ASSERT_TRUE(handle);
  fakeHalvaneHandLoggingTexts({PropertyValue::boolean(true), PropertyValue::string("URL for the session is: x")});
  EXPECT_THAT(trace.lines(), ElementsAre(zebLine("INFO", "Zeb Halvane: uploader idle"),
                                         zebLine("INFO", "Zeb Halvane: URL for the session is: x")));
}

TEST(ZebCreation, AServiceThatThrowsDuringTheSetUpGivesNullAndKeepsNoInstance) {
  for (Op operation : {Op::BundleInfoDictionary, Op::Init, Op::SetMessageLoggingBlock, Op::StartConfiguration}) {
    SCOPED_TRACE(fakeHalvaneOperationName(operation));
    FakeHalvaneScript script;
    script.throwFrom = {operation};
    fakeHalvaneReset(script);
    ZebTrace trace;
    EXPECT_FALSE(createZebAgent());
    EXPECT_THAT(trace.lines(), ElementsAre(zebPrefixedLine(
                                   "ERROR", std::string("reportingZebCreateAgent: failed (fake Halvane: scripted failure of ") +
                                                fakeHalvaneOperationName(operation) + "); no reporting object.")));
    EXPECT_EQ(fakeHalvaneLiveInstances(), 0u);
  }
}

// One message per case, sent with the expected category, type and payload.
TEST(ZebEntryPoints, SendTheirPayloadsOnTheCallersThread) {
  struct Case {
    const char* name;
    std::function<void(HalvaneRef, const std::shared_ptr<TimingCollection>&)> send;
    uint16_t category;
    uint16_t type;
    std::optional<Texts> payload;
  };
  const auto nodes = [](uint32_t first, uint32_t second) {
    return [=](HalvaneRef handle, const std::shared_ptr<TimingCollection>&) { connectingZebLog(handle, first, second); };
  };
  const auto timings = [](std::vector<std::pair<int32_t, float>> set, uint16_t type) {
    return [=](HalvaneRef handle, const std::shared_ptr<TimingCollection>& collection) {
      for (const auto& [key, seconds] : set) collection->setTiming_forKey(seconds, key);
      reportingZebPerfTimes(handle, type, collection);
    };
  };
  const auto log = [](const char* key, const char* value) {
    return [=](HalvaneRef handle, const std::shared_ptr<TimingCollection>&) { reportingZebLog(handle, 300, 7, key, value); };
  };
  const auto appInfo = [](const char* app, const char* part) {
    return [=](HalvaneRef handle, const std::shared_ptr<TimingCollection>&) { reportingZebAppInfo(handle, app, part); };
  };
  const Case cases[] = {
      {"nodes 3, 7", nodes(3, 7), 1, 0, Texts{{"Nodes", "37,7"}}},
      {"nodes 7, 3", nodes(7, 3), 1, 1, Texts{{"Nodes", "37,3"}}},
      {"nodes 5, 5", nodes(5, 5), 1, 1, Texts{{"Nodes", "55,5"}}},
      // Compared unsigned, printed signed.
      {"nodes max, 3", nodes(UINT32_MAX, 3), 1, 1, Texts{{"Nodes", "3-1,3"}}},
      {"nodes 3, max", nodes(3, UINT32_MAX), 1, 0, Texts{{"Nodes", "3-1,-1"}}},
      {"timing 0.25 s", timings({{0, 0.25f}}, 9), 34, 9, Texts{{"HolePunch", "250"}}},
      {"timing 12.5 ms", timings({{3, 0.0125f}}, 9), 34, 9, Texts{{"ICE", "12"}}},
      // Truncated to 64 bits, printed as the low 32 bits unsigned.
      {"timing beyond 32 bits of milliseconds", timings({{1, 5.0e6f}}, 9), 34, 9, Texts{{"GetLocalBlob", "705032704"}}},
      {"a negative timing", timings({{2, -0.5f}}, 9), 34, 9, Texts{{"getRemoteBlob", "4294966796"}}},
      {"seven keys in key order, others left out",
       timings({{7, 1.0f}, {6, 7.0f}, {5, 6.0f}, {4, 5.0f}, {3, 4.0f}, {2, 3.0f}, {1, 2.0f}, {0, 1.0f}, {-1, 1.0f}}, 0),
       34, 0,
       Texts{{"HolePunch", "1000"}, {"GetLocalBlob", "2000"}, {"getRemoteBlob", "3000"}, {"ICE", "4000"},
             {"RelayInit", "5000"}, {"RelayAlloc", "6000"}, {"ICERelay", "7000"}}},
      {"a key still running its first interval",
       [](HalvaneRef handle, const std::shared_ptr<TimingCollection>& collection) {
         perfTimerStart(collection, 4);
         reportingZebPerfTimes(handle, 2, collection);
       },
       34, 2, Texts{{"RelayInit", "0"}}},
      {"an empty collection", timings({}, 5), 34, 5, Texts{}},
      {"application and part", appInfo("Arena", "Lobby"), 40, 0, Texts{{"AppName", "Arena"}, {"PartName", "Lobby"}}},
      {"no application name", appInfo(nullptr, "Lobby"), 40, 0, Texts{}},
      {"no part name", appInfo("Arena", nullptr), 40, 0, Texts{{"AppName", "Arena"}}},
      {"a value", log("reason", "timeout"), 300, 7, Texts{{"reason", "timeout"}}},
      {"an empty value", log("reason", ""), 300, 7, std::nullopt},
      {"no value", log("reason", nullptr), 300, 7, std::nullopt},
      {"no key", log(nullptr, "timeout"), 300, 7, std::nullopt},
      // A text that is not UTF-8 cannot be converted: the entry list ends before it.
      {"a value that is not UTF-8", log("reason", "a\xFF" "b\xE2\x82"), 300, 7, Texts{}},
      {"an application name that is not UTF-8", appInfo("Ar\xC3", "Lobby"), 40, 0, Texts{}},
      {"a part name that is not UTF-8", appInfo("Arena", "Lo\xFF"), 40, 0, Texts{{"AppName", "Arena"}}},
  };
  fakeHalvaneReset();
  HalvaneHandle handle = createZebAgent();
  ASSERT_TRUE(handle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeHalvaneReset();
    ZebTrace trace;
    const std::shared_ptr<TimingCollection> collection = TimingCollection::init();
    c.send(handle.get(), collection);
    const std::vector<FakeHalvaneCall> sent = fakeHalvaneSentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].thread, std::this_thread::get_id());
    EXPECT_EQ(sent[0].category, c.category);
    EXPECT_EQ(sent[0].type, c.type);
    EXPECT_EQ(textsOf(sent[0].payload), c.payload);
    EXPECT_THAT(trace.lines(), IsEmpty());
  }
}

TEST(ZebEntryPoints, TimersStartAndStopTheCollectionsKeys) {
  const std::shared_ptr<TimingCollection> collection = TimingCollection::init();
  perfTimerStart(collection, 2);
  EXPECT_TRUE(collection->hasKey(2));
  EXPECT_FALSE(collection->isValidTimingForKey(2));
  perfTimerStop(collection, 2);
  EXPECT_TRUE(collection->isValidTimingForKey(2));
  perfTimerStart(nullptr, 2);
  perfTimerStop(nullptr, 2);
}

TEST(ZebEntryPoints, NullHandlesAndCollectionsSendNothing) {
  fakeHalvaneReset();
  HalvaneHandle handle = createZebAgent();
  ASSERT_TRUE(handle);
  fakeHalvaneReset();
  ZebTrace trace;
  const std::shared_ptr<TimingCollection> collection = TimingCollection::init();
  reportingZebLog(nullptr, 1, 1, "key", "value");
  reportingZebAppInfo(nullptr, "Arena", "Lobby");
  connectingZebLog(nullptr, 1, 2);
  reportingZebPerfTimes(nullptr, 0, collection);
  reportingZebPerfTimes(handle.get(), 0, nullptr);
  EXPECT_EQ(fakeHalvaneCallCount(Op::SendMessage), 0u);
  EXPECT_THAT(trace.lines(), IsEmpty());
}

// A handle of the other kind is refused by the kind test on both sides, never misread.
TEST(ZebEntryPoints, HandlesOfTheOtherKindAreRefusedAndNothingSent) {
  fakeHalvaneReset();
  HalvaneHandle agent(reportingCreateAgent(1, 7));
  HalvaneHandle zeb = createZebAgent();
  ASSERT_TRUE(agent && zeb);
  const std::size_t sentBefore = fakeHalvaneCallCount(Op::SendMessage);
  const std::shared_ptr<TimingCollection> collection = TimingCollection::init();
  {
    ZebTrace trace;
    reportingZebLog(agent.get(), 1, 1, "key", "value");
    reportingZebAppInfo(agent.get(), "Arena", "Lobby");
    connectingZebLog(agent.get(), 1, 2);
    reportingZebPerfTimes(agent.get(), 0, collection);
    const auto refused = [](const char* operation) {
      return zebPrefixedLine("ERROR", std::string(operation) + ": not a game-services reporting object; nothing sent.");
    };
    EXPECT_THAT(trace.lines(), ElementsAre(refused("reportingZebLog"), refused("reportingZebAppInfo"),
                                           refused("connectingZebLog"), refused("reportingZebPerfTimes")));
  }
  {
    ReportingTrace agentTrace;
    reportingReleaseObject(zeb.get());
    EXPECT_THAT(agentTrace.lines(),
                ElementsAre(reportingLine("INFO", "ReportingKx(reportingReleaseObject): invalid object.")));
  }
  EXPECT_EQ(fakeHalvaneCallCount(Op::SendMessage), sentBefore);
  // The game-services handle still sends to its instance.
  connectingZebLog(zeb.get(), 1, 2);
  EXPECT_EQ(fakeHalvaneCallCount(Op::SendMessage), sentBefore + 1);
}

TEST(ZebEntryPoints, RefusedMessagesAreLostUntracedAndThrowingSendsTraced) {
  FakeHalvaneScript refusing;
  refusing.refuseMessagesWithCode = 17;
  fakeHalvaneReset(refusing);
  HalvaneHandle handle = createZebAgent();
  ASSERT_TRUE(handle);
  {
    ZebTrace trace;
    reportingZebLog(handle.get(), 1, 1, "key", "value");
    connectingZebLog(handle.get(), 1, 2);
    const std::vector<FakeHalvaneCall> sends = fakeHalvaneCallsOf(Op::SendMessage);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_FALSE(sends[0].accepted);
    EXPECT_TRUE(sends[0].hasErrorOut);
    EXPECT_THAT(trace.lines(), IsEmpty());
  }
  FakeHalvaneScript throwing;
  throwing.throwFrom = {Op::SendMessage};
  fakeHalvaneSetScript(throwing);
  ZebTrace trace;
  reportingZebAppInfo(handle.get(), "Arena", nullptr);
  EXPECT_THAT(trace.lines(),
              ElementsAre(zebPrefixedLine(
                  "ERROR", "reportingZebAppInfo: failed (fake Halvane: scripted failure of " +
                               std::string(fakeHalvaneOperationName(Op::SendMessage)) + "); message lost.")));
}

// The configuration fails on the service's thread while callers send through the handle: every
// send reaches the instance, which stays until the last handle goes.
TEST(ZebConcurrency, ALateEmptyCompletionRacesTheCallersSends) {
  HalvaneHandle handle = createWithConfigurationPending();
  ASSERT_TRUE(handle);
  constexpr int kSenders = 4;
  constexpr int kSends = 200;
  std::atomic<int> started{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s, copy = handle] {
      started.fetch_add(1);
      for (int i = 0; i < kSends; ++i) connectingZebLog(copy.get(), static_cast<uint32_t>(s), static_cast<uint32_t>(i));
    });
  }
  while (started.load() < kSenders) std::this_thread::yield();
  EXPECT_EQ(fakeHalvaneCompletePendingConfigurations(fakeHalvaneBackendList({})), 1u);
  handle = HalvaneHandle();  // the senders' copies keep the instance
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(fakeHalvaneSentMessages().size(), static_cast<std::size_t>(kSenders * kSends));
  EXPECT_EQ(fakeHalvaneLiveInstances(), 0u);
}

}  // namespace
}  // namespace tamsel::testing
