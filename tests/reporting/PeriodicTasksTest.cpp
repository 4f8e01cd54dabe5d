// Periodic tasks, the log timer, uploads, the upload flag and the system statistics task, through
// agents on the recording fake service.
#include "AgentSandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tamsel::tests {
namespace {

using ::testing::Contains;
using testing::prefixedLine;
using testing::reportingLine;
using Op = testing::FakeHalvaneOperation;

// Registering only queues work on the agent's reporting queue. The test therefore has two stages:
// first what the fake recorded for each registration, then what comes out when the fake runs the
// registered tasks.
TEST(PeriodicTasks, RegisteredCallbacksFillTheServicesDictionary) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(1);
  // The module number and the two flags are passed through unchanged, and the lambda is what later
  // fills the dictionary. The returned true means the registration was queued; the service has not
  // answered yet.
  EXPECT_TRUE(reportingRegisterPeriodicTask(agent, 4, true, false, [](const MutablePropertyDictionaryRef& values) {
    values->set("Filled", PropertyValue::i32(4));
  }));
  EXPECT_TRUE(reportingRegisterPeriodicTask(agent, 5, false, true, nullptr));
  // Without this drain the records read next could still lack one or both registrations, because
  // they are made on another thread.
  AgentSandbox::drain(agent);
  const std::vector<testing::FakeHalvaneCall> registered = testing::fakeHalvaneCallsOf(Op::RegisterPeriodicTask);
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0].module, 4);
  EXPECT_TRUE(registered[0].needToUpdate);
  EXPECT_FALSE(registered[0].needToReport);
  EXPECT_FALSE(registered[1].needToUpdate);
  EXPECT_TRUE(registered[1].needToReport);

  // Each pair holds a module number and the dictionary its task filled. Pairs come in registration
  // order, so module 4 is at index 0 and module 5 at index 1.
  const auto filled = testing::fakeHalvaneRunPeriodicTasks();
  ASSERT_EQ(filled.size(), 2u);
  EXPECT_EQ(filled[0].first, 4);
  EXPECT_EQ(*filled[0].second, *PropertyDictionary::make({{"Filled", PropertyValue::i32(4)}}));
  EXPECT_EQ(filled[1].first, 5);
  EXPECT_TRUE(filled[1].second->empty()) << "a task without callback is registered and does nothing";
}

// Unlike registration, unregistration returns the service's own answer, so it has to wait until
// its turn on the queue is over.
TEST(PeriodicTasks, UnregisterWaitsForTheQueueAndGivesTheServicesAnswer) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(1);
  EXPECT_FALSE(reportingUnregisterPeriodicTask(nullptr, 4));
  reportingRegisterPeriodicTask(agent, 4, true, true, nullptr);
  // No drain: the unregistration runs after the registration queued before it.
  EXPECT_TRUE(reportingUnregisterPeriodicTask(agent, 4));
  // Module 4 was removed by the call before, so the service has nothing to unregister and the
  // answer turns to false.
  EXPECT_FALSE(reportingUnregisterPeriodicTask(agent, 4));
  // The release takes its place in the queue ahead of the next unregistration, which then finds no
  // service instance, traces that and gives false.
  reportingReleaseObject(agent);
  EXPECT_FALSE(reportingUnregisterPeriodicTask(agent, 4));
  EXPECT_THAT(sandbox.trace.lines(),
              Contains(reportingLine("INFO", "ReportingKx(reportingUnregisterPeriodicTask): invalid object.")));
}

// A wait for the queue made on the queue itself would block forever. The entry point has to notice
// this case, trace it and return false without queueing anything.
TEST(PeriodicTasks, UnregisterFromTheAgentsOwnQueueGivesFalseInsteadOfWaitingForever) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(1);
  // Both values are written on the reporting queue and read on the test's thread, hence the
  // atomics. The answer starts as true so that a false at the end can only come from the call
  // under test.
  std::atomic<int> answers{0};
  std::atomic<bool> answer{true};
  testing::FakeHalvaneScript script;
  // The fake calls the callback inside registerPeriodicTask when asked to run tasks; here the
  // service's own thread is the reporting queue: run the tasks from a callback on the queue.
  script.onCall = [&](const testing::FakeHalvaneCall& call) {
    // Only the stop of the log timer triggers the nested call. The registration queued earlier
    // also passes through this callback, so without the condition the answer count would not be 1.
    if (call.operation == Op::StopLogTimer) {
      answer = reportingUnregisterPeriodicTask(agent, 4);
      ++answers;
    }
  };
  // The script must be in place before anything is posted, since the queue may run the work at
  // once.
  testing::fakeHalvaneSetScript(script);
  reportingRegisterPeriodicTask(agent, 4, true, true, nullptr);
  reportingStopTimer(agent);
  // The callback refers to locals of this test, and the checks below read what it wrote, so the
  // queued stop has to be finished here.
  AgentSandbox::drain(agent);
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(answer);
  EXPECT_THAT(sandbox.trace.lines(),
              Contains(prefixedLine("ERROR",
                                    "reportingUnregisterPeriodicTask: called on the agent's own reporting queue, "
                                    "which can't wait for itself; module 4 stays registered.")));
  // The refusal happens before the service is involved: no unregistration was recorded, which
  // agrees with the traced text that module 4 stays registered.
  EXPECT_TRUE(testing::fakeHalvaneCallsOf(Op::UnregisterPeriodicTask).empty());
}

// The null handles are refused straight away and leave nothing in the recorded operations, so the
// exact list of four below comes from the calls with a real agent.
TEST(PeriodicTasks, TimerAndUploadCallsReachTheServiceInOrder) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(1);
  EXPECT_FALSE(reportingStartTimer(nullptr, 1, 2, 3, 4));
  EXPECT_FALSE(reportingStopTimer(nullptr));
  EXPECT_FALSE(reportingUploadFileWithName(nullptr, "file:///tmp/a"));
  EXPECT_TRUE(reportingStartTimer(agent, 5, 3, 33, 2));
  EXPECT_TRUE(reportingUploadFileWithName(agent, "file:///var/tmp/call.log"));
  // A path without a scheme is still accepted and still reaches the service as an upload, but with
  // no URL. That is why two uploads are expected and the second one has an empty optional.
  EXPECT_TRUE(reportingUploadFileWithName(agent, "/var/tmp/call.log"));
  EXPECT_TRUE(reportingStopTimer(agent));
  AgentSandbox::drain(agent);
  EXPECT_EQ(AgentSandbox::queuedOperations(),
            (std::vector<Op>{Op::StartLogTimer, Op::UploadFile, Op::UploadFile, Op::StopLogTimer}));
  const auto timer = testing::fakeHalvaneCallsOf(Op::StartLogTimer);
  ASSERT_EQ(timer.size(), 1u);
  EXPECT_EQ(timer[0].interval, 5);
  EXPECT_EQ(timer[0].multiplier, 3);
  EXPECT_EQ(timer[0].category, 33);
  EXPECT_EQ(timer[0].type, 2);
  const auto uploads = testing::fakeHalvaneCallsOf(Op::UploadFile);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].url, "file:///var/tmp/call.log");
  EXPECT_EQ(uploads[1].url, std::nullopt) << "a bare path is not a URL";
  EXPECT_THAT(sandbox.trace.lines(), Contains(reportingLine("INFO", "reportingUploadFileWithName: successful.")));

  // An upload's outcome shows only in the trace, because the entry point has returned before the
  // service is asked. The script is swapped after the drain, so the earlier uploads are not
  // affected by it.
  testing::FakeHalvaneScript failing;
  failing.uploadSucceeds = false;
  testing::fakeHalvaneSetScript(failing);
  reportingUploadFileWithName(agent, "file:///var/tmp/call.log");
  AgentSandbox::drain(agent);
  EXPECT_THAT(sandbox.trace.lines(), Contains(reportingLine("INFO", "reportingUploadFileWithName: failed.")));
}

// The five entry points queue their work without looking at the instance, so those with a result
// still give true. The loss is found when the work runs, and the trace line carries the name of
// the entry point that posted it.
TEST(PeriodicTasks, ARelasedServiceInstanceIsTracedWithTheEntryPointsName) {
  AgentSandbox sandbox;
  const HalvaneRef agent = sandbox.agent(1);
  reportingReleaseObject(agent);
  // The release has to have run before the trace is skipped; after that, the lines checked below
  // belong to the five calls that follow.
  AgentSandbox::drain(agent);
  sandbox.trace.skip();
  EXPECT_TRUE(reportingRegisterPeriodicTask(agent, 1, true, true, nullptr));
  EXPECT_TRUE(reportingStartTimer(agent, 1, 1, 1, 1));
  EXPECT_TRUE(reportingStopTimer(agent));
  EXPECT_TRUE(reportingUploadFileWithName(agent, "file:///x"));
  reportingRegisterSystemStats(agent);
  AgentSandbox::drain(agent);
  const std::vector<testing::Diagnostic> trace = sandbox.trace.lines();
  for (const char* name : {"reportingRegisterPeriodicTask", "reportingStartTimer", "reportingStopTimer",
                           "reportingUploadFileWithName", "reportingRegisterSystemStats"}) {
    EXPECT_THAT(trace, Contains(reportingLine("INFO", std::string("ReportingKx(") + name + "): invalid object.")));
  }
  EXPECT_TRUE(AgentSandbox::queuedOperations().empty());
}

// The flag depends on the backend list stored when configuration completes: false while there is
// no list, true if the list names the upload backend, false if it names only others.
TEST(UploadFlag, IsTheUploadBackendsPresenceOnceConfigured) {
  AgentSandbox sandbox;
  testing::FakeHalvaneScript later;
  later.configuration = testing::FakeHalvaneConfiguration::Later;
  // Configuration starts during creation, so the fake must be told to hold it back before the
  // first agent is made. The test then decides when each completion arrives.
  testing::fakeHalvaneReset(later);
  const HalvaneRef agent = sandbox.agent(1);
  EXPECT_FALSE(reportingGetUploadFlag(agent)) << "before the configuration completed";
  EXPECT_FALSE(reportingGetUploadFlag(nullptr));
  testing::fakeHalvaneCompletePendingConfigurations(
      testing::fakeHalvaneBackendList({"other", "kHalvaneBackendUploadServer"}));
  EXPECT_TRUE(reportingGetUploadFlag(agent));

  const HalvaneRef second = sandbox.agent(1);
  testing::fakeHalvaneCompletePendingConfigurations(testing::fakeHalvaneBackendList({"other"}));
  EXPECT_FALSE(reportingGetUploadFlag(second));
}

// The readings are scaled: temp 305 is tenths of a degree and gives 30.5; -1500000 microamperes
// times 4000000 microvolts is -6 watts, given as -6000 milliwatts; brightness 20 of 20 is the full
// 16-bit range, 65535.
TEST(SystemStats, TheRegisteredTaskAddsTheDevicesState) {
  AgentSandbox sandbox;
  sandbox.devices.addBattery("BAT0", {{"temp", "305"}, {"current_now", "-1500000"}, {"voltage_now", "4000000"}});
  sandbox.devices.addBacklight("panel", {{"brightness", "20"}, {"max_brightness", "20"}});
  const HalvaneRef agent = sandbox.agent(1);
  // The null handle is ignored, so the one registration expected below is the agent's.
  reportingRegisterSystemStats(nullptr);
  reportingRegisterSystemStats(agent);
  AgentSandbox::drain(agent);
  const auto registered = testing::fakeHalvaneCallsOf(Op::RegisterPeriodicTask);
  ASSERT_EQ(registered.size(), 1u);
  // The system statistics task takes module 0 and asks for reports but not for updates.
  EXPECT_EQ(registered[0].module, 0);
  EXPECT_FALSE(registered[0].needToUpdate);
  EXPECT_TRUE(registered[0].needToReport);
  const auto filled = testing::fakeHalvaneRunPeriodicTasks();
  ASSERT_EQ(filled.size(), 1u);
  expectEntries(filled[0].second, {{"BT", PropertyValue::f64(30.5)},
                                   {"ST", PropertyValue::f64(0.0)},
                                   {"BP", PropertyValue::i32(-6000)},
                                   {"BLL", PropertyValue::u16(65535)}});
}

TEST(SystemStats, ConcurrentRegistrationsShareTheFirstDevicesFound) {
  AgentSandbox sandbox;
  sandbox.devices.addBattery("BAT0", {{"temp", "250"}});
  std::vector<HalvaneRef> agents;
  for (int i = 0; i < 6; ++i) agents.push_back(sandbox.agent(1, static_cast<uint32_t>(i)));
  std::vector<std::thread> threads;
  for (HalvaneRef agent : agents) threads.emplace_back([agent] { reportingRegisterSystemStats(agent); });
  // After the joins all six registrations are posted, and the drains below make sure they have
  // also run.
  for (std::thread& thread : threads) thread.join();
  // Tasks run while another registration is still looking devices up.
  std::thread late([&] { reportingRegisterSystemStats(agents[0]); });
  for (HalvaneRef agent : agents) AgentSandbox::drain(agent);
  const auto filled = testing::fakeHalvaneRunPeriodicTasks();
  late.join();
  // The late registration races with the run of the tasks, so six or more results are valid.
  ASSERT_GE(filled.size(), agents.size());
  // Whichever thread looked the devices up first, each task must report the same battery: 250
  // tenths give 25.0.
  for (const auto& [module, values] : filled) EXPECT_EQ(*values->find("BT"), *PropertyValue::f64(25.0));
}

}  // namespace
}  // namespace tamsel::tests
