// Serial queues: submission cost on the caller's side, throughput of one busy queue beside a
// standalone Asio strand, sync latency, and what 100,000 live queues cost in threads and memory.
#include "ProcessStatus.h"

#include <tamsel/common/SerialQueue.h>

#include "common/SerialQueueTesting.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tamsel::SerialQueue;

// Closures per measured batch of the throughput runs.
constexpr uint64_t kBatch = 200'000;

using tamsel::bench::statusField;

void waitFor(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

// Caller-side cost of async on a queue of the caller's own (no other producer on it).
void BM_AsyncSubmit(benchmark::State& state) {
  auto queue = SerialQueue::create("bench.submit");
  uint64_t ran = 0;  // touched only on the queue
  for (auto _ : state) queue->async([&ran] { ++ran; });
  queue->sync([&] { benchmark::DoNotOptimize(ran); });
}
BENCHMARK(BM_AsyncSubmit)->Threads(1)->Threads(4)->Repetitions(9)->ReportAggregatesOnly(true);

// One queue kept busy by one producer: closures per second from the first submission to the
// last closure's end.
void BM_BusyQueue_Tamsel(benchmark::State& state) {
  auto queue = SerialQueue::create("bench.busy");
  for (auto _ : state) {
    uint64_t ran = 0;
    std::atomic<bool> done{false};
    for (uint64_t i = 0; i < kBatch; ++i) {
      queue->async([&ran, &done] {
        if (++ran == kBatch) done.store(true, std::memory_order_release);
      });
    }
    waitFor(done);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_BusyQueue_Tamsel)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BusyQueue_AsioStrand(benchmark::State& state) {
  asio::thread_pool pool(tamsel::testing::serialQueueWorkerLimit());
  auto strand = asio::make_strand(pool.get_executor());
  for (auto _ : state) {
    uint64_t ran = 0;
    std::atomic<bool> done{false};
    for (uint64_t i = 0; i < kBatch; ++i) {
      asio::post(strand, [&ran, &done] {
        if (++ran == kBatch) done.store(true, std::memory_order_release);
      });
    }
    waitFor(done);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  pool.join();
}
BENCHMARK(BM_BusyQueue_AsioStrand)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SyncIdleQueue(benchmark::State& state) {
  auto queue = SerialQueue::create("bench.sync");
  uint64_t ran = 0;
  for (auto _ : state) queue->sync([&ran] { ++ran; });
  benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_SyncIdleQueue)->Repetitions(9)->ReportAggregatesOnly(true);

// sync on a queue that a second thread keeps supplied with up to 64 pending closures.
void BM_SyncBusyQueue(benchmark::State& state) {
  auto queue = SerialQueue::create("bench.sync.busy");
  std::atomic<int> pending{0};
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (pending.load(std::memory_order_relaxed) >= 64) {
        std::this_thread::yield();
        continue;
      }
      pending.fetch_add(1, std::memory_order_relaxed);
      queue->async([&pending] { pending.fetch_sub(1, std::memory_order_relaxed); });
    }
  });
  while (pending.load() == 0) std::this_thread::yield();
  for (auto _ : state) queue->sync([] {});
  stop = true;
  feeder.join();
  queue->sync([] {});
}
// A fixed count: the first syncs may find the queue briefly idle and would mislead the estimate.
BENCHMARK(BM_SyncBusyQueue)->UseRealTime()->Iterations(20000)->Repetitions(5)->ReportAggregatesOnly(true);

// 100,000 live queues: the heap bytes per queue just made, and again once each was given a few
// closures and is idle again (allocator statistics, so memory freed by earlier runs and reused
// here hides nothing), and the process's threads while the closures run.
void BM_ManyIdleQueues(benchmark::State& state) {
  constexpr size_t kQueues = 100'000;
  constexpr int kClosuresEach = 3;
  for (auto _ : state) {
    std::vector<std::shared_ptr<SerialQueue>> queues;
    queues.reserve(kQueues);  // the caller's handles are not the queues' cost
    std::atomic<uint64_t> ran{0};
    const size_t heapBefore = mallinfo2().uordblks;
    for (size_t i = 0; i < kQueues; ++i) queues.push_back(SerialQueue::create("bench.many"));
    const size_t heapMade = mallinfo2().uordblks;
    long threads = 0;
    for (int round = 0; round < kClosuresEach; ++round) {
      for (auto& queue : queues) queue->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
      threads = std::max(threads, statusField("Threads"));
    }
    while (ran.load() != kQueues * kClosuresEach) std::this_thread::yield();
    threads = std::max(threads, statusField("Threads"));
    for (auto& queue : queues) queue->sync([] {});  // every queue idle again
    const size_t heapIdle = mallinfo2().uordblks;
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["heap_B_per_new_queue"] = static_cast<double>(heapMade - heapBefore) / kQueues;
    state.counters["heap_B_per_idle_queue"] = (static_cast<double>(heapIdle) - static_cast<double>(heapBefore)) / kQueues;
    state.counters["pool_limit"] = tamsel::testing::serialQueueWorkerLimit();
  }
}
BENCHMARK(BM_ManyIdleQueues)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
