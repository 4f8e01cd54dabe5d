// The trace against its peers, in one program, in three parts that are measured apart. The trace
// is measured twice: writing to a log file it opened itself (QzTraceSetLogFile), as programs use
// it, and to a stream handed over (QzTraceSetStandardLogStream).
//  1. caller-thread latency: bursts of calls timed with the cycle counter, a pause between bursts
//     so that a full queue is never what is measured, and calls timed one by one for the tail of
//     the peer's own; beside it, how often the machine itself stalls a spinning thread, which
//     sets the p99.9 a burst of a given length can show;
//  2. backend throughput: a million records from the first call until the file is flushed and
//     closed, with the file's lines counted;
//  3. a call filtered out by level, in a tight loop (Google Benchmark).
// Every peer writes the same message with two integer arguments to a file in one directory.
//
//   bench-trace [--bursts=N] [--pause=spin|sleep] [--records=N] [--peers=trace,stream,spdlog,glog,snprintf,formatter]
//               [--threads=1,4,8] [--runs=N] [--dir=PATH] [Google Benchmark flags]
// --bursts=0 skips part 1, --records=0 skips part 2; --benchmark_filter=NONE skips part 3. --peers
// and --threads pick the peers and thread counts of parts 1 and 2, for a profiler run of one case.
// Each case of parts 1 and 2 runs --runs times (3 unless given); the summary shows the median of
// each figure, as run-to-run spread on a shared machine is wide.
#include "common/PrintfFormatter.h"
#include "trace/LogFile.h"

#include <tamsel/trace/QzTrace.h>

#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The one message every peer writes; its printf and fmt spellings must stay the same text.
#define BENCH_PRINTF_FORMAT "frame %d sent, %d queued"
constexpr const char* kFmtFormat = "frame {} sent, {} queued";
// Present in every benchmark line and in no other line any peer writes.
constexpr std::string_view kLineMarker = " sent, ";

constexpr const char* kModule = "Bench";
constexpr uint32_t kRecordLevel = kQzTraceLevelNotice;
constexpr uint32_t kFilteredLevel = kQzTraceLevelDebug;

constexpr int kCallsPerBurst = 20;
constexpr auto kBurstPause = std::chrono::milliseconds(2);
constexpr int kWarmUpCalls = 200;
constexpr int kThreadCounts[] = {1, 4, 8};

// Goals of the trace.
constexpr double kGoalCallerP50Ns = 100;
constexpr double kGoalCallerP999Ns = 1000;
constexpr double kGoalRecordsPerSecond = 4e6;
constexpr double kGoalMacroFilteredNs = 1;
constexpr double kGoalPrintFilteredNs = 3;
constexpr double kGoalFiftyModulesNs = 10;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-trace: %s\n", what.c_str());
  std::exit(2);
}

// ---- Cycle counter ----

inline uint64_t ticks() noexcept {
  unsigned int core = 0;
  return __rdtscp(&core);
}

// Nanoseconds per tick, against the steady clock.
double nanosecondsPerTick() {
  const auto start = std::chrono::steady_clock::now();
  const uint64_t startTicks = ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint64_t endTicks = ticks();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(endTicks - startTicks);
}

// ---- Peers ----

// A logger that writes the benchmark message to a file.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual const char* name() const = 0;
  // The peer's name in --peers.
  virtual const char* key() const = 0;
  // Whether the goals of the trace apply.
  virtual bool isTrace() const { return false; }
  // Makes `file` (for glog: the prefix of the file's name) the destination of the records.
  virtual void open(const fs::path& file) = 0;
  // One record; any thread.
  virtual void record(int first, int second) = 0;
  // Returns once every record is in the file and the file is closed.
  virtual void close() = 0;
};

constexpr const char* kFloorName = "snprintf (floor)";

void traceRecord(int first, int second) {
  QzTracePrint_(kRecordLevel, kModule, __FILE__, __LINE__, BENCH_PRINTF_FORMAT, first, second);
}

// The trace writing to a log file it opened and checks before every record.
class TraceLogFilePeer final : public Peer {
 public:
  const char* name() const override { return "QzTrace log file"; }
  const char* key() const override { return "trace"; }
  bool isTrace() const override { return true; }
  void open(const fs::path& file) override {
    QzTraceSetStreamOutputFormat(0);
    // The path holds no '%', so it is its own template.
    if (!QzTraceSetLogFile(file.c_str())) fail("QzTraceSetLogFile cannot open " + file.string());
  }
  void record(int first, int second) override { traceRecord(first, second); }
  void close() override {
    // Records still queued would go to the next stream: write them all first. Then the file is
    // closed, and its name forgotten, as a configuration without a log file does, so that the
    // peers measured next do not pay for checking it.
    QzTraceFlush();
    tamsel::trace::clearLogFile();
    QzTraceFlush();
  }
};

// The trace writing to a stream handed over.
class TraceStreamPeer final : public Peer {
 public:
  const char* name() const override { return "QzTrace stream"; }
  const char* key() const override { return "stream"; }
  bool isTrace() const override { return true; }
  void open(const fs::path& file) override {
    file_ = std::fopen(file.c_str(), "a");
    if (file_ == nullptr) fail("cannot open " + file.string());
    QzTraceSetStreamOutputFormat(0);
    QzTraceSetStandardLogStream(file_);
  }
  void record(int first, int second) override { traceRecord(first, second); }
  void close() override {
    QzTraceFlush();
    QzTraceSetStandardLogStream(nullptr);
    // The trace queue may still hold the old stream in a closure that started before the swap.
    QzTraceFlush();
    std::fclose(file_);
    file_ = nullptr;
  }

 private:
  FILE* file_ = nullptr;
};

class SpdlogPeer final : public Peer {
 public:
  const char* name() const override { return "spdlog async"; }
  const char* key() const override { return "spdlog"; }
  void open(const fs::path& file) override {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true);
    pool_ = std::make_shared<spdlog::details::thread_pool>(spdlog::details::default_async_q_size, 1);
    logger_ = std::make_shared<spdlog::async_logger>("bench", std::move(sink), pool_,
                                                     spdlog::async_overflow_policy::block);
    logger_->set_pattern("%H:%M:%S.%f %l [%n] %v");
    logger_->set_level(spdlog::level::info);
  }
  void record(int first, int second) override { logger_->info(kFmtFormat, first, second); }
  void close() override {
    logger_->flush();
    logger_.reset();
    // The pool's destructor runs every queued message, then joins its thread; the last message
    // releases the logger and with it the sink, which closes the file.
    pool_.reset();
  }

 private:
  std::shared_ptr<spdlog::details::thread_pool> pool_;
  std::shared_ptr<spdlog::async_logger> logger_;
};

class GlogPeer final : public Peer {
 public:
  explicit GlogPeer(fs::path idle) : idle_(std::move(idle)) {}
  const char* name() const override { return "glog"; }
  const char* key() const override { return "glog"; }
  void open(const fs::path& file) override { google::SetLogDestination(google::GLOG_INFO, file.c_str()); }
  void record(int first, int second) override { LOG(INFO) << "frame " << first << " sent, " << second << " queued"; }
  void close() override {
    google::FlushLogFiles(google::GLOG_INFO);
    // A new destination closes the current file.
    google::SetLogDestination(google::GLOG_INFO, idle_.c_str());
  }

 private:
  fs::path idle_;
};

// The floor: formatting the message alone.
class SnprintfPeer final : public Peer {
 public:
  const char* name() const override { return kFloorName; }
  const char* key() const override { return "snprintf"; }
  void open(const fs::path&) override {}
  void record(int first, int second) override {
    char text[64];
    std::snprintf(text, sizeof text, BENCH_PRINTF_FORMAT, first, second);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
  }
  void close() override {}
};

// The library's own formatter of the caller's side, on the same message: the trace's floor.
class FormatterPeer final : public Peer {
 public:
  const char* name() const override { return "formatPrintf"; }
  const char* key() const override { return "formatter"; }
  void open(const fs::path&) override {}
  void record(int first, int second) override {
    char text[64];
    format(text, sizeof text, BENCH_PRINTF_FORMAT, first, second);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
  }
  void close() override {}

 private:
  __attribute__((format(printf, 3, 4))) static void format(char* text, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    tamsel::formatPrintf(text, size, format, args);
    va_end(args);
  }
};

// Lines that hold a benchmark record, over every file in `dir` whose name begins with `prefix`.
uint64_t countRecordLines(const fs::path& dir, const std::string& prefix) {
  uint64_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(kLineMarker) != std::string::npos) ++count;
    }
  }
  return count;
}

void removeFiles(const fs::path& dir, const std::string& prefix) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) fs::remove(entry.path());
  }
}

std::string fileStem(const Peer& peer, const char* part, int threads) {
  std::string stem = std::string(part) + "-" + peer.name() + "-" + std::to_string(threads) + "t";
  std::replace_if(stem.begin(), stem.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-'; }, '_');
  return stem + ".log";
}

// Runs body(threadIndex) on `threads` threads released together; returns the steady time of release.
template <class Body>
std::chrono::steady_clock::time_point runThreads(int threads, Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      body(t);
    });
  }
  const auto release = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& worker : workers) worker.join();
  return release;
}

// ---- Part 1: caller-thread latency ----

// The pause between bursts. Spinning keeps the caller on its core with warm caches, so the figures
// are the code's own; sleeping adds the cost of waking an idle core, as a rarely tracing program
// would see it.
void pauseBetweenBursts(bool sleeping) {
  if (sleeping) {
    std::this_thread::sleep_for(kBurstPause);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kBurstPause;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// The machine's own stalls: gaps of more than a microsecond that a thread spinning on the cycle
// counter sees (timer ticks, other interrupts, the hypervisor). A burst is hit by one with a
// chance of its length times their rate, so they bound what the p99.9 of a burst can show.
struct MachineStalls {
  double perSecond = 0;
  double medianNs = 0;
};

MachineStalls measureMachineStalls(double nsPerTick) {
  constexpr double kSpanNs = 2e9;
  constexpr double kStallNs = 1000;
  std::vector<double> stalls;
  const uint64_t start = ticks();
  uint64_t last = start;
  for (;;) {
    const uint64_t now = ticks();
    const double gap = static_cast<double>(now - last) * nsPerTick;
    if (gap > kStallNs) stalls.push_back(gap);
    last = now;
    if (static_cast<double>(now - start) * nsPerTick > kSpanNs) break;
  }
  if (stalls.empty()) return {};
  std::sort(stalls.begin(), stalls.end());
  return {static_cast<double>(stalls.size()) / (kSpanNs / 1e9), stalls[stalls.size() / 2]};
}

// One sample per burst: the burst's ticks divided by its calls, so that the cost of a call that
// wakes a backend is spread over the burst it starts. Beside them, from a quarter as many bursts
// more, each call but a burst's first timed alone: a rare slow call of the peer's own (not the
// machine's, which hits whole bursts) shows there, though a burst's mean hides it.
struct LatencyRow {
  std::string peer;
  bool isTrace = false;
  int threads = 0;
  std::size_t samples = 0;
  double p50 = 0, p99 = 0, p999 = 0, max = 0;
  double callP99 = 0, callP999 = 0;  // calls timed alone, the cycle counter's read included
};

double percentile(const std::vector<double>& sorted, double fraction) {
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()));
  return sorted[std::min(index, sorted.size() - 1)];
}

LatencyRow measureLatency(Peer& peer, int threads, int bursts, bool sleeping, double nsPerTick, const fs::path& dir) {
  const std::string stem = fileStem(peer, "latency", threads);
  peer.open(dir / stem);
  struct Samples {
    std::vector<double> bursts;
    std::vector<double> calls;
  };
  std::vector<Samples> perThread(static_cast<std::size_t>(threads));
  const int singleCallBursts = std::max(1, bursts / 4);
  runThreads(threads, [&](int t) {
    Samples& samples = perThread[static_cast<std::size_t>(t)];
    samples.bursts.reserve(static_cast<std::size_t>(bursts));
    // Filled in place, its pages touched before: a page fault between two calls would be timed.
    samples.calls.assign(static_cast<std::size_t>(singleCallBursts) * (kCallsPerBurst - 1), 0.0);
    for (int i = 0; i < kWarmUpCalls; ++i) peer.record(-1, i);
    pauseBetweenBursts(sleeping);
    for (int burst = 0; burst < bursts; ++burst) {
      const uint64_t start = ticks();
      for (int call = 0; call < kCallsPerBurst; ++call) peer.record(burst, call);
      const uint64_t end = ticks();
      samples.bursts.push_back(static_cast<double>(end - start) * nsPerTick / kCallsPerBurst);
      pauseBetweenBursts(sleeping);
    }
    double* call = samples.calls.data();
    for (int burst = 0; burst < singleCallBursts; ++burst) {
      peer.record(burst, 0);
      uint64_t last = ticks();
      for (int index = 1; index < kCallsPerBurst; ++index) {
        peer.record(burst, index);
        const uint64_t now = ticks();
        *call++ = static_cast<double>(now - last) * nsPerTick;
        last = now;
      }
      pauseBetweenBursts(sleeping);
    }
  });
  peer.close();
  removeFiles(dir, stem);

  const auto sortedSamples = [&perThread](std::vector<double> Samples::*field) {
    std::vector<double> all;
    for (const Samples& samples : perThread) all.insert(all.end(), (samples.*field).begin(), (samples.*field).end());
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<double> all = sortedSamples(&Samples::bursts);
  const std::vector<double> calls = sortedSamples(&Samples::calls);
  LatencyRow row{peer.name(), peer.isTrace(), threads, all.size()};
  row.p50 = percentile(all, 0.50);
  row.p99 = percentile(all, 0.99);
  row.p999 = percentile(all, 0.999);
  row.max = all.back();
  row.callP99 = percentile(calls, 0.99);
  row.callP999 = percentile(calls, 0.999);
  std::printf("  %-20s %d thread(s): p50 %7.0f  p99 %7.0f  p99.9 %7.0f  max %8.0f ns/call (%zu bursts); "
              "calls alone p99 %5.0f  p99.9 %5.0f\n",
              row.peer.c_str(), threads, row.p50, row.p99, row.p999, row.max, row.samples, row.callP99, row.callP999);
  std::fflush(stdout);
  return row;
}

// ---- Part 2: throughput ----

struct ThroughputRow {
  std::string peer;
  bool isTrace = false;
  int threads = 0;
  uint64_t records = 0;
  uint64_t lines = 0;
  double seconds = 0;
  double callerSeconds = 0;  // until the last caller returned; the rest is the backend catching up
  double perSecond() const { return static_cast<double>(records) / seconds; }
};

ThroughputRow measureThroughput(Peer& peer, int threads, uint64_t records, const fs::path& dir) {
  const std::string stem = fileStem(peer, "throughput", threads);
  peer.open(dir / stem);
  const uint64_t perThread = records / static_cast<uint64_t>(threads);
  const auto start = runThreads(threads, [&](int t) {
    for (uint64_t i = 0; i < perThread; ++i) peer.record(t, static_cast<int>(i));
  });
  const auto callersDone = std::chrono::steady_clock::now();
  peer.close();
  const auto end = std::chrono::steady_clock::now();
  ThroughputRow row{peer.name(), peer.isTrace(), threads, perThread * static_cast<uint64_t>(threads)};
  row.seconds = std::chrono::duration<double>(end - start).count();
  row.callerSeconds = std::chrono::duration<double>(callersDone - start).count();
  row.lines = countRecordLines(dir, stem);
  removeFiles(dir, stem);
  std::printf("  %-20s %d thread(s): %9.0f records/s (%.3f s, callers %.3f s, %llu of %llu lines)\n",
              row.peer.c_str(), threads, row.perSecond(), row.seconds, row.callerSeconds,
              static_cast<unsigned long long>(row.lines), static_cast<unsigned long long>(row.records));
  std::fflush(stdout);
  return row;
}

// ---- Part 3: a call filtered out by level ----

// The filter can never be switched off again, so every case with the filter off is registered
// (and so runs) before the first case that configures modules.
void configureFiftyModules() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 50; ++i) {
      char module[16];
      std::snprintf(module, sizeof module, "Module%02d", i);
      QzTraceSetErrorLogLevelForModule(module, kRecordLevel);
    }
  });
}
// One of the fifty configured modules, and one that is not configured.
constexpr const char* kConfiguredModule = "Module17";

void filteredPrint(benchmark::State& state, const char* module) {
  int value = 0;
  for (auto _ : state) {
    QzTracePrint_(kFilteredLevel, module, __FILE__, __LINE__, BENCH_PRINTF_FORMAT, value, value);
    ++value;
    benchmark::ClobberMemory();
  }
}

void filteredMacro(benchmark::State& state, const char* module) {
  int value = 0;
  for (auto _ : state) {
    QZTRACE(kFilteredLevel, module, BENCH_PRINTF_FORMAT, value, value);
    ++value;
    // The globals must be read again on every call, as they are at separate call sites.
    benchmark::ClobberMemory();
  }
}

void BM_Macro_FilterOff(benchmark::State& state) { filteredMacro(state, kModule); }
void BM_Print_FilterOff(benchmark::State& state) { filteredPrint(state, kModule); }

void BM_Spdlog_Filtered(benchmark::State& state) {
  auto logger = std::make_shared<spdlog::logger>("filtered", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::info);
  int value = 0;
  for (auto _ : state) {
    logger->debug(kFmtFormat, value, value);
    ++value;
    benchmark::ClobberMemory();
  }
}

void BM_Glog_Filtered(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    VLOG(1) << "frame " << value << " sent, " << value << " queued";
    ++value;
    benchmark::ClobberMemory();
  }
}

void BM_Macro_FiftyModules_Configured(benchmark::State& state) {
  configureFiftyModules();
  filteredMacro(state, kConfiguredModule);
}
void BM_Print_FiftyModules_Configured(benchmark::State& state) {
  configureFiftyModules();
  filteredPrint(state, kConfiguredModule);
}
void BM_Print_FiftyModules_Unconfigured(benchmark::State& state) {
  configureFiftyModules();
  filteredPrint(state, kModule);
}

struct FilteredCase {
  const char* name;
  void (*function)(benchmark::State&);
  double goalNs;  // 0: a peer, no goal
};
// In run order: every filter-off case first.
constexpr FilteredCase kFilteredCases[] = {
    {"filtered/QZTRACE macro, filter off", BM_Macro_FilterOff, kGoalMacroFilteredNs},
    {"filtered/QzTracePrint_, filter off", BM_Print_FilterOff, kGoalPrintFilteredNs},
    {"filtered/spdlog debug() (peer)", BM_Spdlog_Filtered, 0},
    {"filtered/glog VLOG(1) (peer)", BM_Glog_Filtered, 0},
    {"filtered/QZTRACE macro, 50 modules, module configured", BM_Macro_FiftyModules_Configured, kGoalFiftyModulesNs},
    {"filtered/QzTracePrint_, 50 modules, module configured", BM_Print_FiftyModules_Configured, kGoalFiftyModulesNs},
    {"filtered/QzTracePrint_, 50 modules, module not configured", BM_Print_FiftyModules_Unconfigured,
     kGoalFiftyModulesNs},
};

// The console output, plus each case's time per call for the summary.
class CollectingReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& nanoseconds() const { return nanoseconds_; }

 private:
  std::map<std::string, double> nanoseconds_;
};

// ---- Medians over runs ----

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

// Each figure's own median over the runs of one case.
LatencyRow medianOf(const std::vector<LatencyRow>& runs) {
  LatencyRow row = runs.front();
  const auto figure = [&runs](double LatencyRow::*field) {
    std::vector<double> values;
    for (const LatencyRow& run : runs) values.push_back(run.*field);
    return median(values);
  };
  row.p50 = figure(&LatencyRow::p50);
  row.p99 = figure(&LatencyRow::p99);
  row.p999 = figure(&LatencyRow::p999);
  row.max = figure(&LatencyRow::max);
  row.callP99 = figure(&LatencyRow::callP99);
  row.callP999 = figure(&LatencyRow::callP999);
  return row;
}

// The run of median rate; a run that lost lines shows in the row.
ThroughputRow medianOf(std::vector<ThroughputRow> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const ThroughputRow& a, const ThroughputRow& b) { return a.perSecond() < b.perSecond(); });
  ThroughputRow row = runs[(runs.size() - 1) / 2];
  for (const ThroughputRow& run : runs) {
    if (run.lines != run.records) row.lines = run.lines;
  }
  return row;
}

// ---- Summary ----

struct Options {
  int bursts = 4000;
  bool sleeping = false;  // --pause=sleep: sleep between bursts instead of spinning
  std::string peers;      // --peers=trace,spdlog,...: the peers of parts 1 and 2 (all when empty)
  uint64_t records = 1'000'000;
  std::vector<int> threadCounts{std::begin(kThreadCounts), std::end(kThreadCounts)};
  int runs = 3;
  fs::path dir;  // empty: a fresh directory under the temporary folder, removed at the end
};


const char* verdict(bool met) { return met ? "met" : "MISSED"; }

void printSummary(const std::vector<LatencyRow>& latency, const MachineStalls& stalls,
                  const std::vector<ThroughputRow>& throughput, const std::map<std::string, double>& filtered,
                  const Options& options) {
  std::printf("\n==== Summary ====\n");
  if (!latency.empty()) {
    std::printf("\nCaller-thread latency, ns per call (bursts of %d calls timed with rdtscp, %lld ms %s between bursts, "
                "%d bursts per thread; median of %d runs)\n",
                kCallsPerBurst, static_cast<long long>(kBurstPause.count()), options.sleeping ? "sleeping" : "spinning",
                options.bursts, options.runs);
    std::printf("  (\"alone\": each call but a burst's first timed by itself, from a quarter as many bursts more; "
                "one read of the cycle counter included)\n");
    std::printf("  %-20s %7s %8s %8s %8s %9s %9s %11s %11s   %s\n", "peer", "threads", "p50", "p99", "p99.9", "max",
                "p50/floor", "alone p99", "alone p99.9", "goal");
    for (const LatencyRow& row : latency) {
      auto floorRow = std::find_if(latency.begin(), latency.end(), [&](const LatencyRow& other) {
        return other.peer == kFloorName && other.threads == row.threads;
      });
      const double ratio = floorRow == latency.end() ? 0 : row.p50 / floorRow->p50;
      const std::string goal = row.isTrace ? std::string("p50 <= 100 ns: ") + verdict(row.p50 <= kGoalCallerP50Ns) +
                                                 ", p99.9 <= 1000 ns: " + verdict(row.p999 <= kGoalCallerP999Ns)
                                           : "";
      std::printf("  %-20s %7d %8.0f %8.0f %8.0f %9.0f %9.2f %11.0f %11.0f   %s\n", row.peer.c_str(), row.threads,
                  row.p50, row.p99, row.p999, row.max, ratio, row.callP99, row.callP999, goal.c_str());
    }
    if (stalls.perSecond > 0) {
      // The mean call cost at which one burst in a thousand meets a stall.
      const double hitAtNs = 1e-3 / (stalls.perSecond * kCallsPerBurst) * 1e9;
      std::printf("  The machine stalls a spinning thread %.0f times a second for more than 1 us (median %.1f us): a "
                  "burst of calls of %.0f ns or more each\n  meets one more often than once in a thousand, and its "
                  "p99.9 is then the machine's.\n",
                  stalls.perSecond, stalls.medianNs / 1000, hitAtNs);
    }
  }
  if (!throughput.empty()) {
    std::printf("\nThroughput, first call until the file is flushed and closed (callers: until the last caller "
                "returned; the run of median rate of %d)\n",
                options.runs);
    std::printf("  %-20s %7s %9s %9s %9s %12s %10s   %s\n", "peer", "threads", "records", "seconds", "callers",
                "records/s", "lines", "goal");
    for (const ThroughputRow& row : throughput) {
      const std::string goal =
          row.isTrace ? std::string(">= 4,000,000/s: ") + verdict(row.perSecond() >= kGoalRecordsPerSecond) : "";
      const std::string lines = row.lines == row.records ? "ok" : "BAD " + std::to_string(row.lines);
      std::printf("  %-20s %7d %9llu %9.3f %9.3f %12.0f %10s   %s\n", row.peer.c_str(), row.threads,
                  static_cast<unsigned long long>(row.records), row.seconds, row.callerSeconds, row.perSecond(),
                  lines.c_str(), goal.c_str());
    }
  }
  if (!filtered.empty()) {
    std::printf("\nA call filtered out by level, tight loop (Google Benchmark, real time)\n");
    std::printf("  %-58s %8s   %s\n", "case", "ns/call", "goal");
    for (const FilteredCase& c : kFilteredCases) {
      auto it = filtered.find(c.name);
      if (it == filtered.end()) continue;
      std::string goal;
      if (c.goalNs > 0) {
        char text[48];
        std::snprintf(text, sizeof text, "<= %g ns: %s", c.goalNs, verdict(it->second <= c.goalNs));
        goal = text;
      }
      std::printf("  %-58s %8.2f   %s\n", c.name + std::strlen("filtered/"), it->second, goal.c_str());
    }
  }
}

// ---- Command line ----


// Takes this program's own flags out of argv, leaving Google Benchmark's.
Options parseOptions(int& argc, char** argv) {
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.starts_with("--bursts=")) {
      options.bursts = std::atoi(argv[i] + std::strlen("--bursts="));
    } else if (arg.starts_with("--records=")) {
      options.records = std::strtoull(argv[i] + std::strlen("--records="), nullptr, 10);
    } else if (arg == "--pause=sleep" || arg == "--pause=spin") {
      options.sleeping = arg == "--pause=sleep";
    } else if (arg.starts_with("--peers=")) {
      options.peers = argv[i] + std::strlen("--peers=");
    } else if (arg.starts_with("--threads=")) {
      options.threadCounts.clear();
      for (const char* p = argv[i] + std::strlen("--threads="); *p != '\0';) {
        char* end = nullptr;
        const long count = std::strtol(p, &end, 10);
        if (end == p || count < 1) fail("--threads takes a list of counts, as in --threads=1,4");
        options.threadCounts.push_back(static_cast<int>(count));
        p = *end == ',' ? end + 1 : end;
      }
    } else if (arg.starts_with("--runs=")) {
      options.runs = std::atoi(argv[i] + std::strlen("--runs="));
      if (options.runs < 1) fail("--runs takes a count of at least 1");
    } else if (arg.starts_with("--dir=")) {
      options.dir = argv[i] + std::strlen("--dir=");
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return options;
}

bool selected(const Options& options, const Peer& peer) {
  if (options.peers.empty()) return true;
  const std::string list = "," + options.peers + ",";
  return list.find("," + std::string(peer.key()) + ",") != std::string::npos;
}

fs::path makeTemporaryDirectory() {
  std::string pattern = (fs::temp_directory_path() / "bench-trace-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a directory in " + fs::temp_directory_path().string());
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const bool temporary = options.dir.empty();
  const fs::path dir = temporary ? makeTemporaryDirectory() : options.dir;
  fs::create_directories(dir);

  FLAGS_logtostderr = false;
  FLAGS_stderrthreshold = google::GLOG_FATAL;
  FLAGS_log_dir = dir.string();
  FLAGS_v = 0;
  google::InitGoogleLogging(argv[0]);

  // Starts the trace; records are written at NOTICE, the filtered calls are DEBUG.
  QzTraceSetErrorLogLevel(kRecordLevel);

  TraceLogFilePeer traceLogFile;
  TraceStreamPeer traceStream;
  SpdlogPeer spdlogPeer;
  GlogPeer glog(dir / "glog-idle-");
  SnprintfPeer snprintfFloor;
  FormatterPeer formatter;
  Peer* const latencyPeers[] = {&traceLogFile, &traceStream, &spdlogPeer, &glog, &snprintfFloor, &formatter};
  Peer* const throughputPeers[] = {&traceLogFile, &traceStream, &spdlogPeer, &glog};

  std::printf("bench-trace: files in %s\n", dir.c_str());
  std::vector<LatencyRow> latency;
  MachineStalls stalls;
  if (options.bursts > 0) {
    const double nsPerTick = nanosecondsPerTick();
    stalls = measureMachineStalls(nsPerTick);
    std::printf("\nPart 1: caller-thread latency (%.4f ns per tick; %.0f stalls a second over 1 us)\n", nsPerTick,
                stalls.perSecond);
    for (Peer* peer : latencyPeers) {
      if (!selected(options, *peer)) continue;
      for (int threads : options.threadCounts) {
        std::vector<LatencyRow> runs;
        for (int run = 0; run < options.runs; ++run) {
          runs.push_back(measureLatency(*peer, threads, options.bursts, options.sleeping, nsPerTick, dir));
        }
        latency.push_back(medianOf(runs));
      }
    }
  }
  std::vector<ThroughputRow> throughput;
  if (options.records > 0) {
    std::printf("\nPart 2: throughput, %llu records\n", static_cast<unsigned long long>(options.records));
    for (Peer* peer : throughputPeers) {
      if (!selected(options, *peer)) continue;
      for (int threads : options.threadCounts) {
        std::vector<ThroughputRow> runs;
        for (int run = 0; run < options.runs; ++run) runs.push_back(measureThroughput(*peer, threads, options.records, dir));
        throughput.push_back(medianOf(runs));
      }
    }
  }

  std::printf("\nPart 3: filtered-out calls\n");
  std::fflush(stdout);
  for (const FilteredCase& c : kFilteredCases) {
    benchmark::RegisterBenchmark(c.name, c.function)->Unit(benchmark::kNanosecond);
  }
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  printSummary(latency, stalls, throughput, reporter.nanoseconds(), options);
  google::ShutdownGoogleLogging();
  if (temporary) fs::remove_all(dir);

  const bool linesOk = std::all_of(throughput.begin(), throughput.end(),
                                   [](const ThroughputRow& row) { return row.lines == row.records; });
  return linesOk ? 0 : 1;
}
