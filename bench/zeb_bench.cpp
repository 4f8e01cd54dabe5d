// The game-services variant's entry points, each a whole call on the caller's thread into the
// recording fake service (which only counts the messages here): a connection event, a logged
// value, and the timing report of a collection holding all seven keys.
#include <tamsel/reporting/Reporting.h>
#include <tamsel/timing/TimingCollection.h>

#include "fakes/HalvaneFake.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using tamsel::HalvaneHandle;
namespace testing = tamsel::testing;

HalvaneHandle quietSession() {
  testing::FakeHalvaneScript script;
  script.recordCalls = false;
  testing::fakeHalvaneReset(script);
  HalvaneHandle handle(tamsel::reportingZebCreateAgent("", "", 0, 1));
  if (!handle) std::abort();  // the fake is linked: a creation that fails is a broken build
  return handle;
}

void BM_ZebConnecting(benchmark::State& state) {
  const HalvaneHandle handle = quietSession();
  uint32_t node = 0;
  for (auto _ : state) tamsel::connectingZebLog(handle.get(), node++, 7);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZebConnecting);

void BM_ZebLog(benchmark::State& state) {
  const HalvaneHandle handle = quietSession();
  for (auto _ : state) tamsel::reportingZebLog(handle.get(), 300, 7, "reason", "relay allocation timed out");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZebLog);

// Fourteen synchronous queries of the collection (presence and interval of each key) per report.
void BM_ZebPerfTimes_SevenKeys(benchmark::State& state) {
  const HalvaneHandle handle = quietSession();
  const std::shared_ptr<tamsel::TimingCollection> collection = tamsel::TimingCollection::init();
  for (int32_t key = 0; key < 7; ++key) collection->setTiming_forKey(0.125f * static_cast<float>(key + 1), key);
  for (auto _ : state) tamsel::reportingZebPerfTimes(handle.get(), 0, collection);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZebPerfTimes_SevenKeys);

}  // namespace

BENCHMARK_MAIN();
