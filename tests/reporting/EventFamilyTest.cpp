// The event reporting family on the recording fake service: what each member sends (category,
// type, payload keys in order with their values and kinds), what it traces when the service
// refuses the message or is gone, and the order of the work of one agent.
#include "AgentSandbox.h"

#include <tamsel/timing/TimingCollection.h>

#include "platform/Preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tamsel::tests {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::prefixedLine;
using testing::reportingLine;
using Op = testing::FakeHalvaneOperation;

PropertyValueRef text(const char* value) { return PropertyValue::string(value); }

const PropertyDictionaryRef kCallerDictionary =
    PropertyDictionary::make({{"Sample", PropertyValue::u32(3)}, {"Where", text("lab")}});

struct MemberCase {
  const char* member;  // the name its traces use
  int32_t clientType;
  std::function<void(HalvaneRef)> call;
  std::vector<ExpectedMessage> expected;
  const char* refusal = nullptr;  // the refusal of code 17 when it is not "<member>: error code 17."
};

std::vector<MemberCase> memberCases() {
  const auto u8 = PropertyValue::u8;
  const auto u16 = PropertyValue::u16;
  const auto u32 = PropertyValue::u32;
  const auto i32 = PropertyValue::i32;
  const auto f64 = PropertyValue::f64;
  const ReportingTierRecord tier{1, 2, 3, 4, 5};
  return {
      {"reportingConnected", 1, [](HalvaneRef h) { reportingConnected(h, 3, "en0", 2); },
       {{6, 3, {{"Carrier", text("Unavailable")}, {"CannedRelay", text("missing")}, {"Interface", text("en0")}, {"Upgrade", text("Yes")}}}}},
      {"reportingConnected", 1, [](HalvaneRef h) { reportingConnected(h, 0, "bad\xFF", 0); },
       {{6, 0, {{"Carrier", text("Unavailable")}, {"CannedRelay", text("missing")}, {"Interface", text("bad\xEF\xBF\xBD")}, {"Upgrade", text("No")}}}}},
      {"reportingConnected", 1, [](HalvaneRef h) { reportingConnected(h, 0, nullptr, -1); },
       {{6, 0, {{"Carrier", text("Unavailable")}, {"CannedRelay", text("missing")}, {"Interface", text("")}, {"Upgrade", text("Yes")}}}}},
      {"reportingCancelLog", 1, [](HalvaneRef h) { reportingCancelLog(h, 4, true); }, {{2, 4, {}, false}}},
      {"reportingLog", 1, [](HalvaneRef h) { reportingLog(h, 300, 9, text("Key"), "value"); },
       {{300, 9, {{"Key", text("value")}}}}},
      {"reportingLog", 1,
       [](HalvaneRef h) {
         reportingLog(h, 301, 1, text("Key"), "");
         reportingLog(h, 302, 2, text("Key"), nullptr);
         reportingLog(h, 303, 3, nullptr, "value");
         reportingLog(h, 304, 4, PropertyValue::i32(5), "value");
       },
       {{301, 1, {}, false}, {302, 2, {}, false}, {303, 3, {}, false}, {304, 4, {}, false}}},
      {"reportingCallEndError", 1, [](HalvaneRef h) { reportingCallEndError(h, 12, 3); },
       {{39, 1, {{"CallEndError", u16(12)}, {"Term", u16(3)}}}}, "reportingError: error code 17."},
      {"reportingModeRoleTransportLog", 1, [](HalvaneRef h) { reportingModeRoleTransportLog(h, 2, 1, 4); },
       {{29, 2, {{"DeviceRole", u16(1)}, {"TransportType", u16(4)}}}}},
      {"reportingTierLog", 1,
       [tier](HalvaneRef h) {
         reportingTierLog(h, 1, nullptr, 6);
         reportingTierLog(h, 1, &tier, 6);
       },
       {{35, 1, {{"Tier", u32(1)}, {"Dup", u32(2)}, {"Bundle", u32(3)}, {"Payload", u32(4)}, {"BitRate", u32(5)}, {"Mode", u32(6)}}}}},
      {"reportingVideoProp", 1, [](HalvaneRef h) { reportingVideoProp(h, 77, 5, -640, 480, 30); },
       {{77, 5, {{"Width", i32(-640)}, {"Height", i32(480)}, {"Framerate", i32(30)}}}}},
      {"reportingThermal", 1, [](HalvaneRef h) { reportingThermal(h, 1, 3); },
       {{36, 1, {{"Thermal", i32(3)}, {"Charging", text("Yes")}}}}},
      {"reportingDisconnected", 1, [](HalvaneRef h) { reportingDisconnected(h, 7, 1, 0, 1, -2, 3, -4, nullptr); },
       {{4, 7, {{"FileUpload", u8(1)}, {"Roaming", u8(0)}, {"RxExcessICE", i32(1)}, {"TxExcessICE", i32(-2)}, {"RxExcessRTP", i32(3)}, {"TxExcessRTP", i32(-4)}}}},
       "reportingDisconnected: error code 17 while sending final call stats"},
      {"reportingVideoPaused", 1, [](HalvaneRef h) { reportingVideoPaused(h, 2, true); },
       {{8, 2, {{"Degr", PropertyValue::boolean(true)}}}}},
      {"reportingWexaCallStart", 1, [](HalvaneRef h) { reportingWexaCallStart(h, true, -5, 7, 9); },
       {{39, 0, {{"Send", PropertyValue::boolean(true)}, {"Time", PropertyValue::i64(-5)}, {"Mode", u32(7)}, {"Nonce", u32(9)}}}}},
      {"reportingRemoteFrameSize", 1, [](HalvaneRef h) { reportingRemoteFrameSize(h, 640, 360); },
       {{39, 2, {{"Width", u32(640)}, {"Height", u32(360)}}}}},
      {"reportingConnectionType", 1, [](HalvaneRef h) { reportingConnectionType(h, 3); }, {{39, 3, {{"ConnType", u32(3)}}}}},
      {"reportingLocalAndRemoteInterface", 1, [](HalvaneRef h) { reportingLocalAndRemoteInterface(h, "en0", "pdp_ip0"); },
       {{39, 4, {{"LocalInterface", text("en0")}, {"RemoteInterface", text("pdp_ip0")}}}}},
      {"reportingConnectionEstablishment", 1,
       [](HalvaneRef h) { reportingConnectionEstablishment(h, 1, "p2p", "host", "srflx", "wifi", "cell", "relay.example", 1); },
       {{51, 1, {{"ConnectionType", text("p2p")}, {"LocalCandidate", text("host")}, {"RemoteCandidate", text("srflx")},
                 {"LocalInterfaceType", text("wifi")}, {"RemoteInterfaceType", text("cell")}, {"relayServer", text("relay.example")}, {"VPN", i32(1)}}}}},
      {"reportingConnectionUpdate", 1,
       [](HalvaneRef h) { reportingConnectionUpdate(h, 2, "relay", "host", "relay", "cell", "wifi", nullptr); },
       {{53, 2, {{"ConnectionType", text("relay")}, {"LocalCandidate", text("host")}, {"RemoteCandidate", text("relay")},
                 {"LocalInterfaceType", text("cell")}, {"RemoteInterfaceType", text("wifi")}, {"relayServer", text("")}}}}},
      {"reportingHandoverResult", 1, [](HalvaneRef h) { reportingHandoverResult(h, 100, "capture", "encode", 500, -600); },
       {{54, 0, {{"codec", i32(100)}, {"captureRule", text("capture")}, {"encodeRule", text("encode")}, {"localBitrateCap", i32(500)}, {"remoteBitrateCap", i32(-600)}}}}},
      {"reportingVisualRectangle", 1, [](HalvaneRef h) { reportingVisualRectangle(h, 3, {1.5, -2.5, 3.25, 4.0}); },
       {{60, 3, {{"OriginX", f64(1.5)}, {"OriginY", f64(-2.5)}, {"SizeWidth", f64(3.25)}, {"SizeHeight", f64(4.0)}}}}},
      {"reportingHestorIPCameraEvent", 13,
       [](HalvaneRef h) {
         reportingHestorIPCameraEvent(h, 5, kCallerDictionary);
         reportingHestorIPCameraEvent(h, 6, nullptr);
       },
       {{5, 0, {{"Sample", u32(3)}, {"Where", text("lab")}}}, {6, 0, {}, false}}, "reportingHestorIPCameraEvent: eventType:5 error code 17."},
      {"reportingWiFiCallingLogMetricSample", 11,
       [](HalvaneRef h) {
         reportingWiFiCallingLogMetricSample(h, nullptr);
         reportingWiFiCallingLogMetricSample(h, kCallerDictionary);
       },
       {{140, 0, {{"Sample", u32(3)}, {"Where", text("lab")}}}}},
      {"reportingWiFiCallingLogCallStart", 13, [](HalvaneRef h) { reportingWiFiCallingLogCallStart(h, text("call-9"), 1, 2, 3); },
       {{101, 0, {{"CallID", text("call-9")}, {"CodecID", i32(1)}, {"ATxR", i32(2)}, {"ASR", i32(3)}}}}},
      {"reportingWiFiCallingLogCallStart", 11, [](HalvaneRef h) { reportingWiFiCallingLogCallStart(h, nullptr, -1, 0, 0); },
       {{101, 0, {{"CallID", text("0")}, {"CodecID", i32(-1)}, {"ATxR", i32(0)}, {"ASR", i32(0)}}}}},
      {"reportingWiFiCallingLogCallEnd", 11,
       [](HalvaneRef h) {
         reportingWiFiCallingLogCallEnd(h, text("call-9"));
         reportingWiFiCallingLogCallEnd(h, nullptr);
       },
       {{102, 0, {{"CallID", text("call-9")}}}, {102, 0, {}}}},
  };
}

TEST(EventFamily, EachMemberSendsItsMessage) {
  AgentSandbox sandbox;
  for (const MemberCase& c : memberCases()) {
    SCOPED_TRACE(c.member);
    testing::fakeHalvaneReset();
    const HalvaneRef agent = sandbox.agent(c.clientType);
    c.call(agent);
    AgentSandbox::drain(agent);
    expectMessages(AgentSandbox::sentMessages(), c.expected);
  }
}

TEST(EventFamily, ARefusedMessageIsTracedWithTheMembersText) {
  AgentSandbox sandbox;
  for (const MemberCase& c : memberCases()) {
    SCOPED_TRACE(c.member);
    testing::FakeHalvaneScript refusing;
    refusing.refuseMessagesWithCode = 17;
    testing::fakeHalvaneReset(refusing);
    const HalvaneRef agent = sandbox.agent(c.clientType);
    sandbox.trace.skip();
    c.call(agent);
    AgentSandbox::drain(agent);
    const std::string expected = c.refusal != nullptr ? c.refusal : std::string(c.member) + ": error code 17.";
    EXPECT_THAT(sandbox.trace.lines(), Contains(prefixedLine("ERROR", expected)));
  }
}

TEST(EventFamily, AfterTheServiceInstanceIsReleasedEachMemberTracesItsNameAndSendsNothing) {
  AgentSandbox sandbox;
  for (const MemberCase& c : memberCases()) {
    SCOPED_TRACE(c.member);
    testing::fakeHalvaneReset();
    const HalvaneRef agent = sandbox.agent(c.clientType);
    reportingReleaseObject(agent);
    AgentSandbox::drain(agent);
    sandbox.trace.skip();
    c.call(agent);
    AgentSandbox::drain(agent);
    EXPECT_TRUE(AgentSandbox::sentMessages().empty());
    EXPECT_THAT(sandbox.trace.lines(), Contains(reportingLine("INFO", std::string("ReportingKx(") + c.member + "): invalid object.")));
  }
}

TEST(EventFamily, NullHandlesDoNothing) {
  AgentSandbox sandbox;
  for (const MemberCase& c : memberCases()) c.call(nullptr);
  EXPECT_TRUE(testing::fakeHalvaneCalls().empty());
  EXPECT_THAT(sandbox.trace.lines(), IsEmpty());
}

TEST(EventFamily, ConnectedSendsTheCannedReplayPreferenceAsStored) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(1);
  sandbox.preferences.writeFile(sandbox.preferences.userFile(platform::kEngineDomain), R"({"cannedReplay": 3})");
  reportingConnected(agent, 1, "en0", 0);
  sandbox.preferences.writeFile(sandbox.preferences.userFile(platform::kEngineDomain), R"({"cannedReplay": "relay-a"})");
  reportingConnected(agent, 1, "en0", 0);
  AgentSandbox::drain(agent);
  const std::vector<testing::FakeHalvaneCall> sent = AgentSandbox::sentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(*sent[0].payload->find("CannedRelay"), *PropertyValue::i64(3));
  EXPECT_EQ(*sent[1].payload->find("CannedRelay"), *text("relay-a"));
}

TEST(EventFamily, ConnectingSendsTheBootArgumentsOrUnavailable) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(11);
  reportingConnecting(agent, 2);
  AgentSandbox::drain(agent);
  const std::string path = (sandbox.devices.proc() / "cmdline").string();
  EXPECT_THAT(sandbox.trace.lines(), Contains(reportingLine("WARNING", "No registry entry for " + path)));
  sandbox.devices.writeCommandLine("quiet splash\n");
  reportingConnecting(agent, 3);
  sandbox.devices.writeCommandLine("");
  sandbox.trace.skip();
  reportingConnecting(agent, 4);
  AgentSandbox::drain(agent);
  EXPECT_THAT(sandbox.trace.lines(), Not(Contains(reportingLine("WARNING", "No registry entry for " + path))))
      << "a node without boot arguments is silent";
  expectMessages(AgentSandbox::sentMessages(), {{1, 2, {{"BootArgs", text("Unavailable")}}},
                                                {1, 3, {{"BootArgs", text("quiet splash")}}},
                                                {1, 4, {{"BootArgs", text("Unavailable")}}}});
}

TEST(EventFamily, UserInfoIsFetchedAndFlushedOnceBeforeTheCancelOrConnectingMessage) {
  AgentSandbox sandbox;
  const HalvaneRef cancelling = sandbox.agent(7, 1);
  reportingCancelLog(cancelling, 1, false);
  reportingCancelLog(cancelling, 2, false);
  reportingConnecting(cancelling, 3);
  AgentSandbox::drain(cancelling);
  EXPECT_EQ(AgentSandbox::queuedOperations(),
            (std::vector<Op>{Op::FetchReportingStates, Op::FlushMessages, Op::SendMessage, Op::SendMessage, Op::SendMessage}));
  const std::vector<testing::FakeHalvaneCall> fetches = testing::fakeHalvaneCallsOf(Op::FetchReportingStates);
  ASSERT_EQ(fetches.size(), 1u);
  ASSERT_NE(fetches[0].userInfo, nullptr);
  EXPECT_EQ(*fetches[0].userInfo->find("kHalvaneUserInfoClientName"), *text("Korvalink"));

  testing::fakeHalvaneReset();
  const HalvaneRef skipping = sandbox.agent(7, 2);
  reportingCancelLog(skipping, 1, true);
  AgentSandbox::drain(skipping);
  const HalvaneRef connecting = sandbox.agent(1, 3);
  reportingConnecting(connecting, 1);
  AgentSandbox::drain(connecting);
  const HalvaneRef wiFiCalling = sandbox.agent(11, 4);  // its user info was given at creation
  reportingConnecting(wiFiCalling, 1);
  AgentSandbox::drain(wiFiCalling);
  EXPECT_EQ(AgentSandbox::queuedOperations(),
            (std::vector<Op>{Op::SendMessage, Op::FetchReportingStates, Op::FlushMessages, Op::SendMessage, Op::SendMessage}));
}

TEST(EventFamily, DisconnectedSendsTheDtxStatisticsFirstAndTheCallStatisticsWhateverHappened) {
  AgentSandbox sandbox;
  testing::FakeHalvaneScript refusingDtx;
  refusingDtx.refuseMessagesWithCode = 9;
  refusingDtx.refusedCategory = 80;
  testing::fakeHalvaneReset(refusingDtx);
  const HalvaneRef agent = sandbox.agent(1);
  reportingDisconnected(agent, 2, 0, 1, 0, 0, 0, 0, kCallerDictionary);
  AgentSandbox::drain(agent);
  const std::vector<testing::FakeHalvaneCall> sends = testing::fakeHalvaneCallsOf(Op::SendMessage);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].category, 80);
  EXPECT_EQ(sends[0].payload, kCallerDictionary) << "the caller's dictionary itself";
  EXPECT_EQ(sends[1].category, 4);
  EXPECT_TRUE(sends[1].accepted);
  EXPECT_THAT(sandbox.trace.lines(),
              Contains(prefixedLine("ERROR", "reportingDisconnected: error code 9 while sending final DTX stats")));
}

TEST(EventFamily, LocalAndRemoteInterfaceWarnsOfNullNamesLocalFirst) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(1);
  reportingLocalAndRemoteInterface(agent, nullptr, nullptr);
  AgentSandbox::drain(agent);
  EXPECT_THAT(sandbox.trace.lines(),
              ::testing::IsSupersetOf({reportingLine("WARNING", "Tried to report NULL localInterface to backends"),
                                       reportingLine("WARNING", "Tried to report NULL remoteInterface to backends")}));
  std::vector<std::string> warnings;
  for (const testing::Diagnostic& line : sandbox.trace.lines()) {
    if (line.level == "WARNING") warnings.push_back(line.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"Tried to report NULL localInterface to backends",
                                                "Tried to report NULL remoteInterface to backends"}));
  expectMessages(AgentSandbox::sentMessages(),
                 {{39, 4, {{"LocalInterface", text("Unknown")}, {"RemoteInterface", text("Unknown")}}}});
}

TEST(EventFamily, PerfTimesSendsTheValidTimingsInMilliseconds) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(1);
  const std::shared_ptr<TimingCollection> timings = TimingCollection::init();
  timings->setTiming_forKey(0.25f, 2);
  timings->setTiming_forKey(1.5f, 14);
  timings->setTiming_forKey(9.0f, 15);  // no name
  timings->startTimingForKey(0);        // a first interval under way is not valid
  reportingPerfTimes(agent, 6, timings);
  reportingPerfTimes(agent, 6, nullptr);
  const std::shared_ptr<TimingCollection> empty = TimingCollection::init();
  reportingPerfTimes(agent, 7, empty);
  AgentSandbox::drain(agent);
  expectMessages(AgentSandbox::sentMessages(),
                 {{34, 6, {{"SIP", PropertyValue::f32(250.0f)}, {"TotalConnection", PropertyValue::f32(1500.0f)}}},
                  {34, 7, {}}});
}

TEST(EventFamily, ClientTypeTestsOfTheWiFiCallingAndIpCameraMembers) {
  AgentSandbox sandbox;
  const HalvaneRef wiFiCalling = sandbox.agent(11);
  const HalvaneRef videoCall = sandbox.agent(7);
  sandbox.trace.skip();
  reportingHestorIPCameraEvent(wiFiCalling, 5, kCallerDictionary);
  AgentSandbox::drain(wiFiCalling);
  EXPECT_THAT(sandbox.trace.lines(),
              Contains(prefixedLine("ERROR", "reportingHestorIPCameraEvent(HalvaneRef, uint16_t, PropertyDictionaryRef) "
                                             "incompatible client:11")));
  sandbox.trace.skip();
  reportingWiFiCallingLogCallStart(videoCall, nullptr, 0, 0, 0);
  reportingWiFiCallingLogCallEnd(videoCall, nullptr);
  reportingWiFiCallingLogMetricSample(videoCall, kCallerDictionary);
  AgentSandbox::drain(videoCall);
  EXPECT_THAT(sandbox.trace.lines(), IsEmpty()) << "silent, even with a missing call identifier";
  EXPECT_TRUE(AgentSandbox::sentMessages().empty());
}

}  // namespace
}  // namespace tamsel::tests
