// The event reporting family through an agent on the recording fake: what the service receives
// from each member (category, type, payload keys in order, values and their kinds), and the
// members' own rules (client types, user info first, two sends in one step, refusal texts).
#include <tamsel/timing/TimingCollection.h>

#include "fakes/HalvaneFake.h"
#include "platform/DeviceRegistryTesting.h"
#include "platform/PreferencesSandbox.h"
#include "reporting/ReportingFixtures.h"
#include "reporting/ReportingTesting.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace tamsel::testing {
namespace {

using Op = FakeHalvaneOperation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* kindName(PropertyValue::Kind kind) {
  switch (kind) {
    case PropertyValue::Kind::U8: return "u8";
    case PropertyValue::Kind::U16: return "u16";
    case PropertyValue::Kind::U32: return "u32";
    case PropertyValue::Kind::I32: return "i32";
    case PropertyValue::Kind::I64: return "i64";
    case PropertyValue::Kind::Bool: return "bool";
    case PropertyValue::Kind::Float: return "float";
    case PropertyValue::Kind::Double: return "double";
    case PropertyValue::Kind::String: return "text";
    case PropertyValue::Kind::Array: return "array";
    case PropertyValue::Kind::Dictionary: return "dict";
  }
  return "?";
}

// One message as a test states it: "category/type {payload}" with each value's kind, e.g.
// 39/1 {CallEndError: u16 7, Term: u16 2}; "none" for no payload.
std::string messageText(const FakeHalvaneCall& call) {
  std::string text = std::to_string(call.category) + "/" + std::to_string(call.type) + " ";
  if (!call.payload) return text + "none";
  text += "{";
  bool first = true;
  for (const auto& [key, value] : *call.payload) {
    text += (first ? "" : ", ") + key + ": " + kindName(value->kind()) + " " + value->description();
    first = false;
  }
  return text + "}";
}

std::vector<std::string> sentMessages() {
  std::vector<std::string> texts;
  for (const FakeHalvaneCall& call : fakeHalvaneSentMessages()) texts.push_back(messageText(call));
  return texts;
}

class EventFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeHalvaneReset();
    std::filesystem::create_directories(procRoot_);
    setDeviceRegistryProcRoot(procRoot_.string());
  }
  void TearDown() override {
    setDeviceRegistryProcRoot("");
    std::filesystem::remove_all(procRoot_);
  }
  // The messages the service received from `members`, run on a new agent of the client type.
  std::vector<std::string> messagesOf(int32_t clientType, const std::function<void(HalvaneRef)>& members) {
    fakeHalvaneReset();
    HalvaneHandle agent(reportingCreateAgent(31, clientType));
    EXPECT_TRUE(agent);
    members(agent.get());
    drainReportingQueue(agent.get());
    std::vector<std::string> sent = sentMessages();
    // The agent's final reports go before the next agent's messages are looked at.
    agent = HalvaneHandle();
    for (int i = 0; i < 2000 && fakeHalvaneLiveInstances() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return sent;
  }

  tests::PreferencesSandbox preferences;
  std::filesystem::path procRoot_ = std::filesystem::temp_directory_path() /
                                    ("tamsel-proc-" + std::to_string(::getpid()));
  ReportingTrace trace;
};

TEST_F(EventFamily, EachMemberSendsItsCategoryTypeAndPayload) {
  const uint32_t tier[5] = {1, 2, 3, 4, 5};
  struct Case {
    const char* member;
    std::function<void(HalvaneRef)> call;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases{
      {"reportingCancelLog", [](HalvaneRef a) { reportingCancelLog(a, 3, true); }, {"2/3 none"}},
      {"reportingLog", [](HalvaneRef a) { reportingLog(a, 77, 5, PropertyValue::string("Key"), "val"); },
       {"77/5 {Key: text val}"}},
      {"reportingLog empty", [](HalvaneRef a) { reportingLog(a, 77, 5, PropertyValue::string("Key"), ""); },
       {"77/5 none"}},
      {"reportingLog null key", [](HalvaneRef a) { reportingLog(a, 77, 5, nullptr, "v"); }, {"77/5 none"}},
      {"reportingCallEndError", [](HalvaneRef a) { reportingCallEndError(a, 7, 2); },
       {"39/1 {CallEndError: u16 7, Term: u16 2}"}},
      {"reportingModeRoleTransportLog", [](HalvaneRef a) { reportingModeRoleTransportLog(a, 4, 1, 2); },
       {"29/4 {DeviceRole: u16 1, TransportType: u16 2}"}},
      {"reportingTierLog", [&](HalvaneRef a) { reportingTierLog(a, 9, tier, 6); },
       {"35/9 {Tier: u32 1, Dup: u32 2, Bundle: u32 3, Payload: u32 4, BitRate: u32 5, Mode: u32 6}"}},
      {"reportingTierLog null", [](HalvaneRef a) { reportingTierLog(a, 9, nullptr, 6); }, {}},
      {"reportingVideoProp", [](HalvaneRef a) { reportingVideoProp(a, 30, 0, -640, 480, 30); },
       {"30/0 {Width: i32 -640, Height: i32 480, Framerate: i32 30}"}},
      {"reportingThermal", [](HalvaneRef a) { reportingThermal(a, 1, -3); },
       {"36/1 {Thermal: i32 -3, Charging: text Yes}"}},
      {"reportingVideoPaused", [](HalvaneRef a) { reportingVideoPaused(a, 4, true); }, {"8/4 {Degr: bool 1}"}},
      {"reportingWexaCallStart", [](HalvaneRef a) { reportingWexaCallStart(a, true, -5000000000, 2, 9); },
       {"39/0 {Send: bool 1, Time: i64 -5000000000, Mode: u32 2, Nonce: u32 9}"}},
      {"reportingRemoteFrameSize", [](HalvaneRef a) { reportingRemoteFrameSize(a, 1920, 1080); },
       {"39/2 {Width: u32 1920, Height: u32 1080}"}},
      {"reportingConnectionType", [](HalvaneRef a) { reportingConnectionType(a, 3); }, {"39/3 {ConnType: u32 3}"}},
      {"reportingLocalAndRemoteInterface", [](HalvaneRef a) { reportingLocalAndRemoteInterface(a, "en0", "pdp"); },
       {"39/4 {LocalInterface: text en0, RemoteInterface: text pdp}"}},
      {"reportingConnectionEstablishment",
       [](HalvaneRef a) { reportingConnectionEstablishment(a, 0, "Relay", "lc", "rc", "WiFi", "LTE", "relay1", 1); },
       {"51/0 {ConnectionType: text Relay, LocalCandidate: text lc, RemoteCandidate: text rc, LocalInterfaceType: "
        "text WiFi, RemoteInterfaceType: text LTE, relayServer: text relay1, VPN: i32 1}"}},
      {"reportingConnectionUpdate", [](HalvaneRef a) { reportingConnectionUpdate(a, 2, "P2P", "l", "r", "W", "C", "s"); },
       {"53/2 {ConnectionType: text P2P, LocalCandidate: text l, RemoteCandidate: text r, LocalInterfaceType: text W, "
        "RemoteInterfaceType: text C, relayServer: text s}"}},
      {"reportingHandoverResult", [](HalvaneRef a) { reportingHandoverResult(a, 5, "cap", "enc", 100, -1); },
       {"54/0 {codec: i32 5, captureRule: text cap, encodeRule: text enc, localBitrateCap: i32 100, "
        "remoteBitrateCap: i32 -1}"}},
      {"reportingVisualRectangle", [](HalvaneRef a) { reportingVisualRectangle(a, 1, {0.5, 1, 320, 240.25}); },
       {"60/1 {OriginX: double 0.5, OriginY: double 1, SizeWidth: double 320, SizeHeight: double 240.25}"}},
      {"reportingDisconnected without DTX",
       [](HalvaneRef a) { reportingDisconnected(a, 2, 1, 0, -1, 2, -3, 4, nullptr); },
       {"4/2 {FileUpload: u8 1, Roaming: u8 0, RxExcessICE: i32 -1, TxExcessICE: i32 2, RxExcessRTP: i32 -3, "
        "TxExcessRTP: i32 4}"}},
      {"reportingDisconnected with DTX",
       [](HalvaneRef a) {
         reportingDisconnected(a, 2, 0, 1, 0, 0, 0, 0, PropertyDictionary::make({{"DTX", PropertyValue::u32(3)}}));
       },
       {"80/2 {DTX: u32 3}", "4/2 {FileUpload: u8 0, Roaming: u8 1, RxExcessICE: i32 0, TxExcessICE: i32 0, "
                              "RxExcessRTP: i32 0, TxExcessRTP: i32 0}"}},
      {"text not UTF-8",
       [](HalvaneRef a) {
         reportingConnectionType(a, 1);
         reportingLog(a, 1, 1, PropertyValue::string("k"), "a\xC3(\xF0\x9F\x98z");
       },
       {"39/3 {ConnType: u32 1}", "1/1 {k: text a\xEF\xBF\xBD(\xEF\xBF\xBDz}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(messagesOf(7, c.call), c.sent) << c.member;
}

TEST_F(EventFamily, ConnectedReadsThePreferenceAsStored) {
  EXPECT_THAT(messagesOf(7, [](HalvaneRef a) { reportingConnected(a, 1, "wifi", 2); }),
              ElementsAre("6/1 {Carrier: text Unavailable, CannedRelay: text missing, Interface: text wifi, "
                          "Upgrade: text Yes}"));
  preferences.writeFile(preferences.userFile("org.drevin.Korvo"), R"({"cannedReplay": 4})");
  EXPECT_THAT(messagesOf(7, [](HalvaneRef a) { reportingConnected(a, 1, "lte", 0); }),
              ElementsAre("6/1 {Carrier: text Unavailable, CannedRelay: i64 4, Interface: text lte, Upgrade: text No}"));
}

TEST_F(EventFamily, ConnectingAndCancelHandTheUserInfoFirstOnce) {
  std::ofstream(procRoot_ / "cmdline") << "quiet root=/dev/sda1\n";
  fakeHalvaneReset();
  HalvaneHandle agent(reportingCreateAgent(31, 7));
  reportingCancelLog(agent.get(), 0, false);
  reportingConnecting(agent.get(), 4);
  reportingCancelLog(agent.get(), 1, false);
  drainReportingQueue(agent.get());
  std::vector<std::string> order;
  for (const FakeHalvaneCall& call : fakeHalvaneCalls()) {
    if (call.operation == Op::SendMessage) order.push_back(messageText(call));
    if (call.operation == Op::FetchReportingStates) order.push_back("fetch");
    if (call.operation == Op::FlushMessages) order.push_back("flush");
  }
  EXPECT_THAT(order, ElementsAre("fetch", "flush", "2/0 none", "1/4 {BootArgs: text quiet root=/dev/sda1}", "2/1 none"));

  agent = HalvaneHandle();
  std::filesystem::remove(procRoot_ / "cmdline");
  trace.skip();
  EXPECT_THAT(messagesOf(11, [](HalvaneRef a) { reportingConnecting(a, 0); }),
              ElementsAre("1/0 {BootArgs: text Unavailable}"));
  EXPECT_THAT(fakeHalvaneCallsOf(Op::FetchReportingStates), IsEmpty());
  EXPECT_THAT(trace.lines(), ElementsAre(reportingLine("WARNING", "No registry entry for " + (procRoot_ / "cmdline").string())));
}

TEST_F(EventFamily, PerfTimesSendsValidTimingsInMilliseconds) {
  std::shared_ptr<TimingCollection> timings = TimingCollection::init();
  timings->setTiming_forKey(0.25f, 0);
  timings->setTiming_forKey(1.5f, 14);
  timings->setTiming_forKey(2.0f, 15);    // beyond the named keys
  timings->startTimingForKey(7);          // its first interval is under way: not valid
  EXPECT_THAT(messagesOf(7, [&](HalvaneRef a) { reportingPerfTimes(a, 3, timings); }),
              ElementsAre("34/3 {ICE: float 250, TotalConnection: float 1500}"));
  EXPECT_THAT(messagesOf(7, [&](HalvaneRef a) { reportingPerfTimes(a, 3, TimingCollection::init()); }),
              ElementsAre("34/3 {}"));
  EXPECT_THAT(messagesOf(7, [&](HalvaneRef a) { reportingPerfTimes(a, 3, nullptr); }), IsEmpty());
}

TEST_F(EventFamily, ClientMembersOnlyForTheirClients) {
  const PropertyDictionaryRef sample = PropertyDictionary::make({{"S", PropertyValue::u8(1)}});
  const auto wifiCalling = [&](HalvaneRef a) {
    reportingWiFiCallingLogMetricSample(a, sample);
    reportingWiFiCallingLogCallStart(a, PropertyValue::string("c-1"), 1, 2, 3);
    reportingWiFiCallingLogCallEnd(a, PropertyValue::string("c-1"));
  };
  const std::vector<std::string> wifiMessages{"140/0 {S: u8 1}",
                                              "101/0 {CallID: text c-1, CodecID: i32 1, ATxR: i32 2, ASR: i32 3}",
                                              "102/0 {CallID: text c-1}"};
  EXPECT_EQ(messagesOf(11, wifiCalling), wifiMessages);
  EXPECT_EQ(messagesOf(13, wifiCalling), wifiMessages);
  trace.skip();
  EXPECT_THAT(messagesOf(7, [&](HalvaneRef a) {
                wifiCalling(a);
                reportingWiFiCallingLogCallStart(a, nullptr, 0, 0, 0);
              }),
              IsEmpty());
  EXPECT_THAT(trace.lines(), IsEmpty());

  EXPECT_THAT(messagesOf(11, [](HalvaneRef a) {
                reportingWiFiCallingLogCallStart(a, nullptr, 0, 0, 0);
                reportingWiFiCallingLogCallEnd(a, nullptr);
              }),
              ElementsAre("101/0 {CallID: text 0, CodecID: i32 0, ATxR: i32 0, ASR: i32 0}", "102/0 {}"));
  EXPECT_THAT(trace.lines(), ElementsAre(reportingLine("ERROR", "Call ID is nil - substituting with '0'")));

  EXPECT_THAT(messagesOf(13, [&](HalvaneRef a) { reportingHestorIPCameraEvent(a, 5, sample); }),
              ElementsAre("5/0 {S: u8 1}"));
  trace.skip();
  EXPECT_THAT(messagesOf(11, [&](HalvaneRef a) { reportingHestorIPCameraEvent(a, 5, sample); }), IsEmpty());
  EXPECT_THAT(trace.lines(), ElementsAre(prefixedLine("ERROR", "void reportingHestorIPCameraEvent(HalvaneRef, uint16_t, "
                                                               "PropertyDictionaryRef) incompatible client:11")));
}

TEST_F(EventFamily, NullInterfacesAreUnknownAfterAWarningEach) {
  EXPECT_THAT(messagesOf(7, [](HalvaneRef a) { reportingLocalAndRemoteInterface(a, nullptr, nullptr); }),
              ElementsAre("39/4 {LocalInterface: text Unknown, RemoteInterface: text Unknown}"));
  EXPECT_THAT(trace.lines(), ElementsAre(reportingLine("WARNING", "Tried to report NULL localInterface to backends"),
                                         reportingLine("WARNING", "Tried to report NULL remoteInterface to backends")));
}

TEST_F(EventFamily, RefusalsAreTracedInEachMembersWording) {
  FakeHalvaneScript script;
  script.refuseMessagesWithCode = 12;
  fakeHalvaneReset(script);
  HalvaneHandle video(reportingCreateAgent(31, 7));
  HalvaneHandle camera(reportingCreateAgent(32, 13));
  reportingCallEndError(video.get(), 1, 1);
  reportingThermal(video.get(), 0, 1);
  reportingDisconnected(video.get(), 0, 0, 0, 0, 0, 0, 0, PropertyDictionary::make());
  drainReportingQueue(video.get());
  reportingHestorIPCameraEvent(camera.get(), 9, nullptr);
  drainReportingQueue(camera.get());
  // Only the DTX message is refused: the call statistics still go.
  script.refusedCategory = 80;
  fakeHalvaneSetScript(script);
  reportingDisconnected(video.get(), 0, 0, 0, 0, 0, 0, 0, PropertyDictionary::make());
  drainReportingQueue(video.get());
  EXPECT_THAT(trace.lines(),
              ElementsAre(prefixedLine("ERROR", "reportingError: error code 12."),
                          prefixedLine("ERROR", "reportingThermal: error code 12."),
                          prefixedLine("ERROR", "reportingDisconnected: error code 12 while sending final DTX stats"),
                          prefixedLine("ERROR", "reportingDisconnected: error code 12 while sending final call stats"),
                          prefixedLine("ERROR", "reportingHestorIPCameraEvent.send: eventType:9 error code 12."),
                          prefixedLine("ERROR", "reportingDisconnected: error code 12 while sending final DTX stats")));
  EXPECT_THAT(sentMessages(), ElementsAre("4/0 {FileUpload: u8 0, Roaming: u8 0, RxExcessICE: i32 0, TxExcessICE: i32 0, "
                                          "RxExcessRTP: i32 0, TxExcessRTP: i32 0}"));
}

TEST_F(EventFamily, AfterTheReleaseEachMemberIsTracedByItsName) {
  HalvaneHandle agent(reportingCreateAgent(31, 7));
  reportingReleaseObject(agent.get());
  reportingCallEndError(agent.get(), 1, 1);
  reportingVideoProp(agent.get(), 30, 0, 1, 1, 1);
  drainReportingQueue(agent.get());
  EXPECT_THAT(trace.lines(), ElementsAre(reportingLine("INFO", "ReportingKx(reportingCallEndError): invalid object."),
                                         reportingLine("INFO", "ReportingKx(reportingVideoProp): invalid object.")));
  EXPECT_THAT(fakeHalvaneSentMessages(), IsEmpty());
}

}  // namespace
}  // namespace tamsel::testing
