// Memory of a burst: a million records traced faster than the trace thread writes them (caller and
// trace thread on one processor), then how much of it the process still holds once the queue has
// drained. The queue is unbounded up to its cap, so the burst may take a lot; after it, only a
// small reserve should stay.
//
// Memory of an idle thread that traced: the heap the trace keeps for each of many threads that
// traced and then wait (its record block, at most 64 KiB in all is the goal), and the trace's
// thread-local storage, which every thread of the process has.
#include "ProcessStatus.h"

#include <tamsel/trace/QzTrace.h>

#include <benchmark/benchmark.h>

#include <link.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Bytes the allocator has handed out and not taken back.
double heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// The size of the trace library's thread-local storage.
double traceThreadLocalBytes() {
  std::size_t bytes = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        if (std::strstr(info->dlpi_name, "libtamseltrace") == nullptr) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_TLS) *static_cast<std::size_t*>(data) = info->dlpi_phdr[i].p_memsz;
        }
        return 1;
      },
      &bytes);
  return static_cast<double>(bytes);
}

void BM_IdleThreadMemory(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  QzTraceSetStandardLogStream(nullptr);
  double perThread = 0;
  for (auto _ : state) {
    QzTraceFlush();
    std::mutex mutex;
    std::condition_variable changed;
    int traced = 0;
    bool release = false;
    std::vector<std::thread> idle;
    const double before = heapInUse();
    for (int t = 0; t < threads; ++t) {
      idle.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) QZTRACE(kQzTraceLevelError, "Idle", "thread %d record %d", t, i);
        std::unique_lock lock(mutex);
        ++traced;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
      });
    }
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return traced == threads; });
    }
    QzTraceFlush();
    perThread = (heapInUse() - before) / threads;
    {
      const std::lock_guard lock(mutex);
      release = true;
    }
    changed.notify_all();
    for (std::thread& thread : idle) thread.join();
  }
  state.counters["heap_per_idle_thread_KiB"] = perThread / 1024;
  state.counters["trace_thread_local_KiB"] = traceThreadLocalBytes() / 1024;
  state.counters["goal_64KiB_met"] = perThread + traceThreadLocalBytes() <= 64 * 1024 ? 1 : 0;
}
BENCHMARK(BM_IdleThreadMemory)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
