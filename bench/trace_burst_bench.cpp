// Memory of a burst: a million records traced faster than the trace thread writes them (caller and
// trace thread on one processor), then how much of it the process still holds once the queue has
// drained. The queue is unbounded up to its cap, so the burst may take a lot; after it, only a
// small reserve should stay.
#include "ProcessStatus.h"

#include <tamsel/trace/QzTrace.h>

#include <benchmark/benchmark.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void BM_BurstMemory(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  // One processor for both threads, so the records pile up in the queue.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  char folder[] = "/tmp/tamsel-burst-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string file = std::string(folder) + "/burst.log";
  QzTraceSetLogFile(file.c_str());
  const long before = tamsel::bench::statusField("VmRSS");
  long queued = 0;
  for (auto _ : state) {
    for (int i = 0; i < records; ++i) QZTRACE(kQzTraceLevelError, "Burst", "record %d of the burst with some text", i);
    queued = tamsel::bench::statusField("VmRSS");
    QzTraceFlush();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long drained = tamsel::bench::statusField("VmRSS");
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
  state.counters["rss_after_burst_MiB"] = static_cast<double>(queued) / 1024;
  state.counters["rss_drained_MiB"] = static_cast<double>(drained) / 1024;
  QzTraceSetStandardLogStream(nullptr);
  std::remove(file.c_str());
  rmdir(folder);
}
BENCHMARK(BM_BurstMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
