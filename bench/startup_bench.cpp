// Start-up and configuration costs, and the module filter's memory. Every case that needs the
// trace before its start-up runs in a child process forked before this program touches the trace.
//  1. module-filter memory: heap kept after a million level changes of one of 50 modules, and
//     after QzTraceReset with 4,000 module keys in the environment;
//  2. start-up (the first trace call) with a 1 MB and a 100 MB engine preference file, and with
//     2,000 module keys in the environment;
//  3. a preference read of an unchanged domain (Google Benchmark).
//
//   bench-startup [Google Benchmark flags]
#include "platform/Preferences.h"

#include <tamsel/reporting/ReportingDefaults.h>
#include <tamsel/trace/QzTrace.h>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr double kGoalStartupMs = 50;
constexpr double kGoalReadNs = 2000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-startup: %s\n", what.c_str());
  std::exit(2);
}

// Bytes the allocator has handed out and not had back.
double heapBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

double millisecondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Up to two figures measured in a child process.
struct Figures {
  double first = 0;
  double second = 0;
};

// Runs `measure` in a child process with a fresh trace and gives what it measured.
Figures inChild(const std::function<Figures()>& measure) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) fail("pipe");
  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    close(pipeFds[0]);
    const Figures result = measure();
    if (write(pipeFds[1], &result, sizeof result) != sizeof result) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  Figures result;
  if (read(pipeFds[0], &result, sizeof result) != sizeof result) fail("a child process failed");
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

void setModuleKeys(int count) {
  for (int i = 0; i < count; ++i) {
    const std::string key = "QzTraceErrorLogLevel_Module" + std::to_string(i);
    setenv(key.c_str(), "debug", 1);
  }
}

// ---- Part 1: module-filter memory ----

double bytesPerUpdate() {
  return inChild([]() -> Figures {
    QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
    QzTraceSetErrorLogLevelForModule("TamselTrace", 0);  // no level messages in the way
    for (int i = 0; i < 50; ++i) QzTraceSetErrorLogLevelForModule(("Module" + std::to_string(i)).c_str(), 5);
    constexpr int kUpdates = 1'000'000;
    const double before = heapBytes();
    for (int i = 0; i < kUpdates; ++i) QzTraceSetErrorLogLevelForModule("Module17", static_cast<uint32_t>(i % 9));
    return {(heapBytes() - before) / kUpdates};
  }).first;
}

// Heap kept and milliseconds, per reset.
Figures resetsWithModuleKeys() {
  constexpr int kResets = 10;
  return inChild([]() -> Figures {
    setModuleKeys(4000);
    QzTraceSetErrorLogLevel(kQzTraceLevelNotice);  // start-up adds the 4,000 modules
    const double before = heapBytes();
    const double ms = millisecondsOf([=] {
      for (int i = 0; i < kResets; ++i) QzTraceReset();
    });
    return {(heapBytes() - before) / kResets, ms / kResets};
  });
}

// ---- Part 2: start-up ----

// An engine preference file of about `bytes` bytes: many short keys, none of the trace's.
void writePreferenceFile(const fs::path& configHome, std::size_t bytes) {
  const fs::path file = configHome / "drevin" / "org.drevin.Korvo.json";
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::trunc);
  out << "{\n";
  std::size_t written = 2;
  for (int i = 0; written < bytes; ++i) {
    const std::string line = "  \"Key" + std::to_string(i) + "\": \"value number " + std::to_string(i) + "\",\n";
    out << line;
    written += line.size();
  }
  out << "  \"ReportingFrequency\": 3\n}\n";
}

double firstCallMilliseconds(const fs::path& configHome, int moduleKeys) {
  return inChild([&]() -> Figures {
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    setModuleKeys(moduleKeys);
    return {millisecondsOf([] { QzTraceSetErrorLogLevel(kQzTraceLevelNotice); })};
  }).first;
}

// ---- Part 3: reads of an unchanged domain ----

void BM_AppPreferenceRead(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tamsel::platform::copyAppPreferenceValue("ReportingFrequency", "org.drevin.Korvo"));
  }
}

void BM_ReportingGetDefaults(benchmark::State& state) {
  int32_t interval = 0;
  int32_t frequency = 0;
  for (auto _ : state) {
    tamsel::reportingGetDefaults(&interval, &frequency);
    benchmark::DoNotOptimize(frequency);
  }
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string pattern = (fs::temp_directory_path() / "bench-startup-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary directory");
  const fs::path root = pattern;
  const fs::path empty = root / "empty";
  const fs::path oneMegabyte = root / "1mb";
  const fs::path hundredMegabytes = root / "100mb";
  fs::create_directories(empty);
  writePreferenceFile(oneMegabyte, 1u << 20);
  writePreferenceFile(hundredMegabytes, 100u << 20);
  setenv("XDG_CONFIG_HOME", empty.c_str(), 1);

  std::printf("Part 1: module-filter memory\n");
  const double perUpdate = bytesPerUpdate();
  const Figures resets = resetsWithModuleKeys();
  std::printf("Part 2: start-up\n");
  const double plain = firstCallMilliseconds(empty, 0);
  const double withOneMegabyte = firstCallMilliseconds(oneMegabyte, 0);
  const double withHundredMegabytes = firstCallMilliseconds(hundredMegabytes, 0);
  const double withModuleKeys = firstCallMilliseconds(empty, 2000);

  std::printf("Part 3: a preference read of an unchanged domain (1 MB engine file)\n");
  std::fflush(stdout);
  setenv("XDG_CONFIG_HOME", oneMegabyte.c_str(), 1);
  benchmark::RegisterBenchmark("read/copyAppPreferenceValue", BM_AppPreferenceRead)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("read/reportingGetDefaults (two reads)", BM_ReportingGetDefaults)
      ->Unit(benchmark::kNanosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(root);

  std::printf("\n==== Summary ====\n");
  std::printf("Module filter, heap kept per level change of a known module (1,000,000 changes, 50 modules): %.2f bytes\n",
              perUpdate);
  std::printf("Module filter, heap kept per QzTraceReset with 4,000 module keys: %.0f bytes (%.1f ms per reset)\n",
              resets.first, resets.second);
  std::printf("First trace call, no configuration:                 %8.2f ms\n", plain);
  std::printf("First trace call, 1 MB engine preference file:      %8.2f ms   goal < %g ms: %s\n", withOneMegabyte,
              kGoalStartupMs, verdict(withOneMegabyte < kGoalStartupMs));
  std::printf("First trace call, 100 MB file (refused, over limit): %8.2f ms\n", withHundredMegabytes);
  std::printf("First trace call, 2,000 module keys in environment:  %8.2f ms\n", withModuleKeys);
  std::printf("Preference read goal: <= %g ns (see read/copyAppPreferenceValue above)\n", kGoalReadNs);
  return 0;
}
