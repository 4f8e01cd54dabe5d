// Aggregation: real-time statistics messages per second through
// processEventWithCategory_type_payload, end to end (until the state queue has run them) and on
// the caller's side alone, beside messages the aggregator ignores; and what aggregators with
// their segments cost in memory and threads, one alone and 10,000 alive at once.
#include "HeapCounter.h"
#include "ProcessStatus.h"

#include <tamsel/aggregation/KxAggregator.h>
#include <tamsel/common/PropertyValue.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

using tamsel::KxAggregator;
using tamsel::PropertyDictionary;
using tamsel::PropertyDictionaryRef;
using tamsel::PropertyValue;

constexpr uint16_t kRealTimeStats = 33;
constexpr uint16_t kConnectionUpdate = 53;  // not consumed
constexpr uint16_t kConnectionEstablished = 51;

// Messages per measured batch of the throughput runs.
constexpr int kBatch = 100'000;

using tamsel::bench::heapInUse;
using tamsel::bench::statusField;

// Plausible real-time statistics payloads with every key the aggregator reads, as the
// reporting service hands them over; a few distinct ones so the histograms see varied samples.
std::vector<PropertyDictionaryRef> statisticsPayloads(std::size_t count) {
  std::mt19937 random(11);
  const auto around = [&](uint32_t mean, uint32_t spread) {
    return std::uniform_int_distribution<uint32_t>(mean - spread, mean + spread)(random);
  };
  std::vector<PropertyDictionaryRef> payloads;
  uint32_t videoSent = 0, audioSent = 0;
  double audioStall = 0;
  for (std::size_t i = 0; i < count; ++i) {
    videoSent += around(1000, 200);
    audioSent += 250;
    audioStall += around(10, 10) / 100.0;
    payloads.push_back(PropertyDictionary::make({
        {"RTT", PropertyValue::u32(around(60, 40))},
        {"AJQS", PropertyValue::u32(around(40, 20))},
        {"PLR", PropertyValue::u32(around(50, 50))},
        {"TTxR", PropertyValue::u32(around(1500, 500))},
        {"NJB", PropertyValue::u32(around(80, 40))},
        {"VJ", PropertyValue::u32(around(20, 20))},
        {"ARFr", PropertyValue::f64(around(280, 20) / 10.0)},
        {"VQS", PropertyValue::u32(around(85, 10))},
        {"VTxR", PropertyValue::u32(around(1300, 400))},
        {"VST", PropertyValue::f64(around(10, 10) / 10.0)},
        {"APT", PropertyValue::f64(audioStall)},
        {"NPT", PropertyValue::f64(around(5, 5) / 10.0)},
        {"VPS", PropertyValue::u32(videoSent)},
        {"APS", PropertyValue::u32(audioSent)},
        {"VPF", PropertyValue::u32(around(3, 3))},
        {"APF", PropertyValue::u32(around(1, 1))},
        {"VFL", PropertyValue::u32(around(1, 1))},
        {"AFL", PropertyValue::u32(around(1, 1))},
        {"ATxR", PropertyValue::u32(32)},
        {"ARxR", PropertyValue::u32(32)},
        {"VRxR", PropertyValue::u32(around(1100, 300))},
        {"FrameErasureRate", PropertyValue::f32(static_cast<float>(around(50, 50)) / 10000.0f)},
    }));
  }
  return payloads;
}

PropertyDictionaryRef connection(const char* local) {
  return PropertyDictionary::make({{"ConnectionType", PropertyValue::string("p2p")},
                                   {"LocalInterfaceType", PropertyValue::string(local)},
                                   {"RemoteInterfaceType", PropertyValue::string("LTE")}});
}

// An aggregator with a segment running, as during a call.
std::shared_ptr<KxAggregator> aggregatorInCall() {
  auto aggregator = KxAggregator::initWithDelegate({});
  aggregator->processEventWithCategory_type_payload(kConnectionEstablished, 0,
                                                    connection("NonCellular"));
  return aggregator;
}

// Messages per second from the first call to the end of the last closure on the state queue.
void runEndToEnd(benchmark::State& state, uint16_t category) {
  const auto payloads = statisticsPayloads(64);
  auto aggregator = aggregatorInCall();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      aggregator->processEventWithCategory_type_payload(category, 0, payloads[i & 63]);
    }
    benchmark::DoNotOptimize(aggregator->aggregatedSegmentReport());  // waits for the queue
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_RealTimeStats_EndToEnd(benchmark::State& state) { runEndToEnd(state, kRealTimeStats); }
BENCHMARK(BM_RealTimeStats_EndToEnd)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

// Peer: messages the aggregator does not consume cost only the dispatch.
void BM_IgnoredMessage_EndToEnd(benchmark::State& state) { runEndToEnd(state, kConnectionUpdate); }
BENCHMARK(BM_IgnoredMessage_EndToEnd)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true)->UseRealTime();

// The caller's side alone: dispatch and queuing of the change. The queue is drained outside
// the timing every batch.
void BM_RealTimeStats_CallerSide(benchmark::State& state) {
  const auto payloads = statisticsPayloads(64);
  auto aggregator = aggregatorInCall();
  int sent = 0;
  for (auto _ : state) {
    aggregator->processEventWithCategory_type_payload(kRealTimeStats, 0, payloads[sent & 63]);
    if (++sent == kBatch) {
      state.PauseTiming();
      aggregator->aggregatedSegmentReport();
      sent = 0;
      state.ResumeTiming();
    }
  }
  aggregator->aggregatedSegmentReport();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealTimeStats_CallerSide)->Repetitions(5)->ReportAggregatesOnly(true);

// One segment report and one call report of a segment with a minute of statistics.
void BM_Reports(benchmark::State& state) {
  const auto payloads = statisticsPayloads(64);
  auto aggregator = aggregatorInCall();
  for (int i = 0; i < 12; ++i) {
    aggregator->processEventWithCategory_type_payload(kRealTimeStats, 0, payloads[i]);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(aggregator->aggregatedSegmentReport());
    benchmark::DoNotOptimize(aggregator->aggregatedCallReport());
  }
}
BENCHMARK(BM_Reports);

// Aggregators alive at once, each with a segment that has seen a minute of statistics: live heap
// bytes per aggregator, the growth of the process's resident size, and its thread count (the
// shared worker pool's, whatever the number of aggregators).
void BM_LiveAggregators(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto payloads = statisticsPayloads(12);
  for (auto _ : state) {
    const int64_t heapBefore = heapInUse();
    const long rssBefore = statusField("VmRSS");
    std::vector<std::shared_ptr<KxAggregator>> calls;
    calls.reserve(count);
    const int64_t heapOfTheList = heapInUse() - heapBefore;
    for (std::size_t i = 0; i < count; ++i) {
      calls.push_back(aggregatorInCall());
      for (const auto& payload : payloads) {
        calls.back()->processEventWithCategory_type_payload(kRealTimeStats, 0, payload);
      }
    }
    for (const auto& call : calls) call->aggregatedSegmentReport();  // every queue has run
    state.counters["heap_bytes_per_aggregator"] =
        static_cast<double>(heapInUse() - heapBefore - heapOfTheList) /
        static_cast<double>(count);
    state.counters["heap_MiB"] =
        static_cast<double>(heapInUse() - heapBefore) / (1024.0 * 1024.0);
    state.counters["rss_growth_MiB"] =
        static_cast<double>(statusField("VmRSS") - rssBefore) / 1024.0;
    state.counters["threads"] = static_cast<double>(statusField("Threads"));
    state.PauseTiming();
    calls.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_LiveAggregators)->Arg(1)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
