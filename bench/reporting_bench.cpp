// Reporting: the caller's cost of one event submission with a four-entry payload and of two event
// entry points (reportingConnected reading its preference, reportingVideoProp), messages per
// second through one agent into the recording fake service (which only counts them here), and
// what 10,000 live agents of video calls, each with a segment, cost in memory and threads.
#include "HeapCounter.h"
#include "ProcessStatus.h"

#include <tamsel/common/PropertyValue.h>
#include <tamsel/reporting/Reporting.h>

#include "fakes/HalvaneFake.h"
#include "reporting/ReportingTesting.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using tamsel::HalvaneHandle;
using tamsel::PropertyDictionary;
using tamsel::PropertyDictionaryRef;
using tamsel::PropertyValue;
using tamsel::bench::heapInUse;
using tamsel::bench::statusField;
namespace testing = tamsel::testing;

constexpr uint16_t kConnectionEstablished = 51;
constexpr uint16_t kVideoProperties = 30;
constexpr int kBatch = 100'000;
// Caller-side loops drain the queue this often, so that the backlog (and the memory its closures
// and payloads hold) stays as small as a call's would be.
constexpr uint32_t kCallerSideDrain = 4096;

// The fake service counts the calls but keeps none of them, and hands every message back.
void quietService() {
  testing::FakeHalvaneScript script;
  script.recordCalls = false;
  testing::fakeHalvaneReset(script);
}

HalvaneHandle videoCall(uint32_t callID) {
  HalvaneHandle agent(tamsel::reportingCreateAgent(callID, 7));
  testing::submitReportingEvent(agent.get(), "reportingConnected", kConnectionEstablished, 0,
                                PropertyDictionary::make({{"ConnectionType", PropertyValue::string("p2p")},
                                                          {"LocalInterfaceType", PropertyValue::string("WiFi")},
                                                          {"RemoteInterfaceType", PropertyValue::string("LTE")}}));
  return agent;
}

// A payload as an event entry point builds it on the caller's thread.
PropertyDictionaryRef fourEntries(uint32_t i) {
  return PropertyDictionary::make({{"Width", PropertyValue::u32(1280)},
                                   {"Height", PropertyValue::u32(720)},
                                   {"FrameRate", PropertyValue::f64(29.97)},
                                   {"Sequence", PropertyValue::u32(i)}});
}

// The caller's side alone: one call per iteration on the agent, the queue drained outside the
// timing every batch.
template <class Call>
void measureCallerSide(benchmark::State& state, const HalvaneHandle& agent, Call call) {
  uint32_t calls = 0;
  for (auto _ : state) {
    call(agent.get(), calls);
    if (++calls % kCallerSideDrain == 0) {
      state.PauseTiming();
      testing::drainReportingQueue(agent.get());
      state.ResumeTiming();
    }
  }
  testing::drainReportingQueue(agent.get());
  state.SetItemsProcessed(state.iterations());
}

// The submission path with a payload built here, as an event entry point builds it.
void BM_EventSubmission_CallerSide(benchmark::State& state) {
  quietService();
  measureCallerSide(state, videoCall(1), [](tamsel::HalvaneRef agent, uint32_t sent) {
    benchmark::DoNotOptimize(
        testing::submitReportingEvent(agent, "reportingVideoProperties", kVideoProperties, 0, fourEntries(sent)));
  });
}
BENCHMARK(BM_EventSubmission_CallerSide)->Repetitions(5)->ReportAggregatesOnly(true);

// Peer: the submission alone, with one payload built beforehand.
void BM_EventSubmission_PrebuiltPayload(benchmark::State& state) {
  quietService();
  const PropertyDictionaryRef payload = fourEntries(0);
  measureCallerSide(state, videoCall(1), [&](tamsel::HalvaneRef agent, uint32_t) {
    benchmark::DoNotOptimize(
        testing::submitReportingEvent(agent, "reportingVideoProperties", kVideoProperties, 0, payload));
  });
}
BENCHMARK(BM_EventSubmission_PrebuiltPayload)->Repetitions(5)->ReportAggregatesOnly(true);

// Peer: building the payload alone, the part of the caller's cost that is not the submission.
void BM_FourEntryPayload_Only(benchmark::State& state) {
  uint32_t built = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fourEntries(built++));
}
BENCHMARK(BM_FourEntryPayload_Only)->Repetitions(5)->ReportAggregatesOnly(true);

// A caller whose events come one at a time, as a call's do: each submission (payload included)
// is timed alone, and the queue has sent the previous message before the next is built, so the
// worker frees nothing while the caller allocates.
void BM_EventSubmission_OneAtATime(benchmark::State& state) {
  quietService();
  HalvaneHandle agent = videoCall(4);
  uint32_t sent = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        testing::submitReportingEvent(agent.get(), "reportingVideoProperties", kVideoProperties, 0, fourEntries(sent++)));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    testing::drainReportingQueue(agent.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventSubmission_OneAtATime)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true);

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

// Entry points on an agent of a client without aggregation.
HalvaneHandle plainCall() {
  usePrivatePreferences();
  quietService();
  return HalvaneHandle(tamsel::reportingCreateAgent(3, 1));
}

void BM_ReportingConnected_PreferencePresent(benchmark::State& state) {
  measureCallerSide(state, plainCall(),
                    [](tamsel::HalvaneRef agent, uint32_t) { tamsel::reportingConnected(agent, 0, "en0", 1); });
}
BENCHMARK(BM_ReportingConnected_PreferencePresent)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ReportingVideoProp(benchmark::State& state) {
  measureCallerSide(state, plainCall(), [](tamsel::HalvaneRef agent, uint32_t) {
    tamsel::reportingVideoProp(agent, 30, 0, 1280, 720, 30);
  });
}
BENCHMARK(BM_ReportingVideoProp)->Repetitions(5)->ReportAggregatesOnly(true);

// From the first submission to the service's acceptance of the last, every message also handed
// back to the agent's aggregator (which consumes category 30).
void BM_Messages_ThroughOneAgent(benchmark::State& state) {
  quietService();
  HalvaneHandle agent = videoCall(2);
  const PropertyDictionaryRef payload = fourEntries(0);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      testing::submitReportingEvent(agent.get(), "reportingVideoProperties", kVideoProperties, 0, payload);
    }
    testing::drainReportingQueue(agent.get());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Messages_ThroughOneAgent)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

// Agents alive at once, each a video call with a segment: live heap bytes per agent (agent,
// queue, aggregator, segment, the fake's instance), the growth of the resident size, and the
// process's threads.
void BM_LiveAgents(benchmark::State& state) {
  quietService();
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    const int64_t heapBefore = heapInUse();
    const long rssBefore = statusField("VmRSS");
    std::vector<HalvaneHandle> calls;
    calls.reserve(count);
    for (std::size_t i = 0; i < count; ++i) calls.push_back(videoCall(static_cast<uint32_t>(i)));
    for (const HalvaneHandle& call : calls) testing::drainReportingQueue(call.get());
    state.counters["heap_bytes_per_agent"] = static_cast<double>(heapInUse() - heapBefore) / static_cast<double>(count);
    state.counters["heap_MiB"] = static_cast<double>(heapInUse() - heapBefore) / (1024.0 * 1024.0);
    state.counters["rss_growth_MiB"] = static_cast<double>(statusField("VmRSS") - rssBefore) / 1024.0;
    state.counters["threads"] = static_cast<double>(statusField("Threads"));
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    state.PauseTiming();
    calls.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_LiveAgents)->Arg(1)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
