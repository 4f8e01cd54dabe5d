// The whole path: a call's agent (the library loads libHalvane.so.1 from beside itself) sends its
// events and final reports through the real service to the loopback receiver.
#include "HalvaneFixture.h"

#include <tamsel/reporting/Reporting.h>

namespace tamsel::tests {
namespace {

using nlohmann::json;

TEST(HalvaneAgentTest, CallThroughTheRealAgentReachesTheReceiverInOrderOnce) {
  HalvaneSandbox sandbox;
  sandbox.set("TimeScale", 0.01);
  LoopbackReceiver receiver(sandbox.root());
  sandbox.set("UploadEndpoint", receiver.endpoint());

  std::atomic<bool> configured{false};
  HalvaneHandle agent(reportingCreateAgent(555, 7, [&](const ReportingBackendList& backends) {
    configured = backends && std::find(backends->begin(), backends->end(), "UploadServer") != backends->end();
  }));
  ASSERT_TRUE(agent);
  ASSERT_TRUE(eventually([&] { return configured.load(); }));
  EXPECT_TRUE(reportingGetUploadFlag(agent.get()));

  // A connection starts the aggregator's first segment; its report and the call report go out
  // when the agent goes.
  reportingConnectionEstablishment(agent.get(), 0, "direct", "10.0.0.1", "10.0.0.2", "WiFi", "WiFi", "", 0);
  // Real-time statistics from a periodic task, the way a client feeds the aggregator.
  reportingRegisterPeriodicTask(agent.get(), 1, false, true, [](const MutablePropertyDictionaryRef& values) {
    values->set("RTT", PropertyValue::f64(0.05));
  });
  reportingStartTimer(agent.get(), 1, 2, 33, 0);
  constexpr int kEvents = 200;
  for (int i = 0; i < kEvents; ++i)
    reportingLog(agent.get(), 5, static_cast<uint16_t>(i), PropertyValue::string("n"), std::to_string(i).c_str());
  std::this_thread::sleep_for(100ms);  // a few timer reports
  reportingStopTimer(agent.get());
  agent = HalvaneHandle();

  std::vector<std::string> events;
  auto logged = [&] {
    std::vector<std::string> result;
    for (const auto& event : events)
      if (event.starts_with("halvane.message.5.")) result.push_back(event);
    return result;
  };
  ASSERT_TRUE(eventually([&] {
    events.clear();
    for (const auto& request : receiver.requests())
      if (request["status"] == 200)
        for (const auto& record : request["records"]) events.push_back(record[2]);
    return sandbox.files(".jsonl").empty() && sandbox.files(".active").empty() && logged().size() >= kEvents &&
           std::count(events.begin(), events.end(), "halvane.message.71.0") == 1;
  }));
  ASSERT_EQ(logged().size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(logged()[i], "halvane.message.5." + std::to_string(i));
  EXPECT_GE(std::count(events.begin(), events.end(), "halvane.message.33.0"), 1);
  EXPECT_EQ(events.back(), "halvane.message.71.0");
  EXPECT_EQ(receiver.faultyRequests(), 0U);
}
}  // namespace
}  // namespace tamsel::tests
