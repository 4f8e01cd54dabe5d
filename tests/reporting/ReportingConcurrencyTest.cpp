// Many agents created, used and released from many threads at once, the last reference of each
// dropped on a different kind of thread: the creating thread, another client thread, the agent's
// own reporting queue (behind its queued events), and the service's thread inside the
// configuration completion. Meant for ThreadSanitizer as much as for the results.
#include "fakes/HalvaneFake.h"
#include "reporting/ReportingTesting.h"

#include <tamsel/reporting/Reporting.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tamsel::testing {
namespace {

constexpr int kThreads = 8;
constexpr int kAgentsPerThread = 125;

enum class LastReference { CreatingThread, OtherThread, ReportingQueue, ConfigurationCompletion };

struct Cell {
  std::atomic<HalvaneRef> handle{nullptr};
};

TEST(ReportingConcurrency, AThousandAgentsFromEightThreadsAllGoWithTheirFinalReports) {
  FakeHalvaneScript script;
  script.configuration = FakeHalvaneConfiguration::Later;
  fakeHalvaneReset(script);

  std::atomic<int> created{0};
  std::atomic<int> completionsReleased{0};
  std::atomic<bool> clientsDone{false};
  // The service's own thread: completes configurations as they come.
  std::thread service([&] {
    while (!clientsDone.load() || fakeHalvaneLiveInstances() != 0) {
      fakeHalvaneCompletePendingConfigurations(fakeHalvaneBackendList({"b"}));
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> clients;
  std::vector<std::thread> releasers[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < kAgentsPerThread; ++i) {
        const auto last = static_cast<LastReference>((t + i) % 4);
        const uint32_t callID = static_cast<uint32_t>(t * kAgentsPerThread + i);
        auto cell = std::make_shared<Cell>();
        ReportingConfigurationCompletion completion;
        if (last == LastReference::ConfigurationCompletion) {
          completion = [cell, &completionsReleased](const ReportingBackendList&) {
            HalvaneRef handle;
            while ((handle = cell->handle.load()) == nullptr) std::this_thread::yield();
            ZqRelease(handle);
            ++completionsReleased;
          };
        }
        HalvaneRef agent = reportingCreateAgent(callID, i % 3 == 0 ? 11 : 7, std::move(completion));
        ASSERT_NE(agent, nullptr);
        ++created;
        submitReportingEvent(agent, "reportingTestEvent", 51, 0,
                             PropertyDictionary::make({{"ConnectionType", PropertyValue::string("Relay")}}));
        for (int tick = 0; tick < 3; ++tick) {
          submitReportingEvent(agent, "reportingTestEvent", 33, 0,
                               PropertyDictionary::make({{"RTT", PropertyValue::u32(80)}}));
        }
        if (i % 5 == 0) setReportingUserInfo(agent);
        // (An instance released before it completed would drop the completion holding the handle.)
        if (i % 7 == 0 && last != LastReference::ConfigurationCompletion) reportingReleaseObject(agent);
        switch (last) {
          case LastReference::CreatingThread:
            drainReportingQueue(agent);
            ZqRelease(agent);
            break;
          case LastReference::OtherThread:
            drainReportingQueue(agent);
            releasers[t].emplace_back([agent] { ZqRelease(agent); });
            break;
          case LastReference::ReportingQueue:
            ZqRelease(agent);  // the queued events still hold the agent
            break;
          case LastReference::ConfigurationCompletion:
            cell->handle.store(agent);
            break;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (auto& perThread : releasers) {
    for (std::thread& releaser : perThread) releaser.join();
  }
  clientsDone = true;
  service.join();

  EXPECT_EQ(created.load(), kThreads * kAgentsPerThread);
  EXPECT_EQ(completionsReleased.load(), kThreads * kAgentsPerThread / 4);
  EXPECT_EQ(fakeHalvaneLiveInstances(), 0u);
  EXPECT_EQ(fakeHalvaneCallsOf(FakeHalvaneOperation::InstanceDestroyed).size(),
            static_cast<std::size_t>(kThreads * kAgentsPerThread));
  // Every video-call agent whose instance was never released sent its call report last.
  std::size_t callReports = 0;
  for (const FakeHalvaneCall& call : fakeHalvaneSentMessages()) callReports += call.category == 71 ? 1 : 0;
  std::size_t expected = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kAgentsPerThread; ++i) {
      const bool released = i % 7 == 0 && static_cast<LastReference>((t + i) % 4) != LastReference::ConfigurationCompletion;
      expected += (i % 3 != 0 && !released) ? 1 : 0;
    }
  }
  EXPECT_EQ(callReports, expected);
}

}  // namespace
}  // namespace tamsel::testing
