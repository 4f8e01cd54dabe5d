// Reporting entry points: what a call event costs the caller's thread, from the call to its
// return (payload built, preference read, closure queued), with the agent's reporting queue
// sending to a fake service in the background. The fake only counts what it receives.
#include <tamsel/reporting/Reporting.h>

#include "fakes/HalvaneFake.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using tamsel::HalvaneHandle;

// Calls between two waits for the agent's queue, so the backlog stays small.
constexpr int64_t kDrainEvery = 4096;

// The engine's preferences in a private folder, with "cannedReplay" set.
void usePrivatePreferences() {
  static const bool done = [] {
    std::string folder = std::filesystem::temp_directory_path() / "tamsel-bench-prefs-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) std::abort();
    std::filesystem::create_directories(folder + "/drevin");
    std::ofstream(folder + "/drevin/org.drevin.Korvo.json") << R"({"cannedReplay": 1, "ReportingFrequency": 5})";
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    return true;
  }();
  (void)done;
}

HalvaneHandle benchAgent() {
  usePrivatePreferences();
  tamsel::testing::FakeHalvaneScript script;
  script.recordCalls = false;
  tamsel::testing::fakeHalvaneReset(script);
  HalvaneHandle agent(tamsel::reportingCreateAgent(1, 1));
  if (!agent) std::abort();
  return agent;
}

// Runs `call` once per iteration; the queue is drained, untimed, every kDrainEvery calls.
template <class Call>
void measureCallerThread(benchmark::State& state, Call call) {
  HalvaneHandle agent = benchAgent();
  int64_t sinceDrain = 0;
  for (auto _ : state) {
    call(agent.get());
    if (++sinceDrain == kDrainEvery) {
      state.PauseTiming();
      tamsel::reportingUnregisterPeriodicTask(agent.get(), -1);  // waits for the queue
      sinceDrain = 0;
      state.ResumeTiming();
    }
  }
}

void BM_ReportingConnected_PreferencePresent(benchmark::State& state) {
  measureCallerThread(state, [](tamsel::HalvaneRef agent) { tamsel::reportingConnected(agent, 0, "en0", 1); });
}
BENCHMARK(BM_ReportingConnected_PreferencePresent)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReportingVideoProp(benchmark::State& state) {
  measureCallerThread(state, [](tamsel::HalvaneRef agent) { tamsel::reportingVideoProp(agent, 30, 0, 1280, 720, 30); });
}
BENCHMARK(BM_ReportingVideoProp)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
