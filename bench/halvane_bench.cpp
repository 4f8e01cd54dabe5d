// The Halvane plugin, opened with dlopen: messages per second accepted into the spool through
// one instance and through 64 instances on 8 threads, records per second uploaded to the
// loopback receiver, and the process's memory while the receiver refuses everything (bounded by
// the request cap, not by the backlog in the spool).
#include "ProcessStatus.h"

#include <tamsel/reporting/Halvane.h>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" struct HalvaneServiceCounters {
  uint64_t acceptedMessages, refusedMessages, droppedSessionFiles, droppedRecords, uploadedRecords,
      rejectedRecords, partiallyRejectedRecords, uploadRequests, retriedRequests, recoveredTornBytes;
};

namespace {

namespace fs = std::filesystem;
using namespace tamsel;

// A private settings folder and spool for the whole run (set before the plugin reads them).
struct Workspace {
  Workspace() {
    char pattern[] = "/tmp/halvane-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    fs::create_directories(root / "config" / "drevin");
    settings(R"("SpoolByteLimit": 68719476736)");
    handle = ::dlopen(HALVANE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) std::abort();
    cls = HalvaneClassNamed(kHalvaneClassName);
    counters = reinterpret_cast<void (*)(HalvaneServiceCounters*)>(::dlsym(handle, "halvaneServiceCounters"));
  }
  ~Workspace() { fs::remove_all(root); }

  void settings(const std::string& extra) const {
    std::ofstream(root / "config" / "drevin" / "org.drevin.Halvane.json")
        << "{\"SpoolDirectory\": \"" << (root / "spool").string() << "\", \"TimeScale\": 0.05, " << extra << "}";
  }
  void clearSpool() const {
    for (const auto& entry : fs::directory_iterator(root / "spool")) fs::remove(entry.path());
  }

  HalvaneInstanceRef session(uint32_t id) const {
    auto key = [&](const char* symbol) { return std::string(*static_cast<const char* const*>(::dlsym(handle, symbol))); };
    auto info = PropertyDictionary::make({{key("kHalvaneSessionInfoClientType"), PropertyValue::i32(7)},
                                          {key("kHalvaneSessionInfoClientVersion"), PropertyValue::string("1.0")},
                                          {key("kHalvaneSessionInfoSessionID"), PropertyValue::u32(id)}});
    return cls->initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock(info, nullptr, {}, {});
  }
  HalvaneServiceCounters read() const {
    HalvaneServiceCounters out{};
    counters(&out);
    return out;
  }

  fs::path root;
  void* handle = nullptr;
  HalvaneClassRef cls;
  void (*counters)(HalvaneServiceCounters*) = nullptr;
};

Workspace& workspace() {
  static Workspace* const instance = new Workspace;
  return *instance;
}

// A typical real-time statistics payload: a dozen numbers and a text.
PropertyDictionaryRef statisticsPayload() {
  return PropertyDictionary::make({
      {"RTT", PropertyValue::f64(0.042)},      {"jitter", PropertyValue::f64(0.0031)},
      {"packetLoss", PropertyValue::f32(0.5F)}, {"sendBitrate", PropertyValue::u32(1'250'000)},
      {"recvBitrate", PropertyValue::u32(980'000)}, {"width", PropertyValue::u16(1280)},
      {"height", PropertyValue::u16(720)},     {"fps", PropertyValue::u8(30)},
      {"interface", PropertyValue::i32(2)},    {"duplication", PropertyValue::boolean(false)},
      {"bytes", PropertyValue::i64(123'456'789'012)}, {"codec", PropertyValue::string("H264")},
  });
}

void BM_SendOneInstance(benchmark::State& state) {
  auto& ws = workspace();
  auto instance = ws.session(1);
  const auto payload = statisticsPayload();
  for (auto _ : state)
    benchmark::DoNotOptimize(instance->sendMessageWithCategory_type_payload_error(33, 0, payload, nullptr));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  instance.reset();
  ws.clearSpool();
}
BENCHMARK(BM_SendOneInstance)->UseRealTime();

// 64 instances, 8 per thread, each thread sending to its own in turn.
void BM_Send64InstancesOn8Threads(benchmark::State& state) {
  auto& ws = workspace();
  std::vector<HalvaneInstanceRef> instances;
  for (int i = 0; i < 8; ++i) instances.push_back(ws.session(static_cast<uint32_t>(state.thread_index() * 8 + i)));
  const auto payload = statisticsPayload();
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(instances[next]->sendMessageWithCategory_type_payload_error(33, 0, payload, nullptr));
    next = (next + 1) % instances.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  instances.clear();
  if (state.thread_index() == 0) ws.clearSpool();
}
BENCHMARK(BM_Send64InstancesOn8Threads)->Threads(8)->UseRealTime();

pid_t startReceiver(const fs::path& portFile, const std::string& script) {
  std::vector<std::string> arguments{HALVANE_PYTHON, HALVANE_RECEIVER, "--no-validate", "--port-file",
                                     portFile.string(), "--script", script, "--lifetime", "120"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  while (!fs::exists(portFile)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pid;
}

// Records per second from a backlog in the spool to the receiver (which only counts them), with
// requests of the default 4 MiB and of 16 MiB.
void BM_UploadBacklog(benchmark::State& state) {
  auto& ws = workspace();
  const int64_t records = state.range(0);
  const auto payload = statisticsPayload();
  for (auto _ : state) {
    state.PauseTiming();
    ws.settings(R"("SpoolByteLimit": 68719476736)");
    {
      auto instance = ws.session(2);
      for (int64_t i = 0; i < records; ++i) instance->sendMessageWithCategory_type_payload_error(33, 0, payload, nullptr);
    }
    const fs::path portFile = ws.root / ("port-" + std::to_string(state.iterations()));
    fs::remove(portFile);
    const pid_t receiver = startReceiver(portFile, "[]");
    std::ifstream portText(portFile);
    int port = 0;
    portText >> port;
    const uint64_t before = ws.read().uploadedRecords;
    const long rssBefore = bench::statusField("VmRSS");
    state.ResumeTiming();
    ws.settings("\"SpoolByteLimit\": 68719476736, \"RequestByteLimit\": " + std::to_string(state.range(1)) +
                ", \"UploadEndpoint\": \"http://127.0.0.1:" + std::to_string(port) + "\"");
    auto trigger = ws.session(3);  // the uploader follows the newest session's settings
    while (ws.read().uploadedRecords - before < static_cast<uint64_t>(records))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.PauseTiming();
    state.counters["rss_growth_MiB"] = static_cast<double>(bench::statusField("VmRSS") - rssBefore) / 1024.0;
    trigger.reset();
    ::kill(receiver, SIGKILL);
    ::waitpid(receiver, nullptr, 0);
    ws.settings(R"("SpoolByteLimit": 68719476736)");
    ws.session(4).reset();  // upload off again
    ws.clearSpool();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK(BM_UploadBacklog)->Args({200'000, 4 << 20})->Args({200'000, 16 << 20})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The receiver answers 503 to everything: the backlog stays on disk, memory stays flat.
void BM_MemoryWhileReceiverRefuses(benchmark::State& state) {
  auto& ws = workspace();
  std::string script = "[";
  for (int i = 0; i < 2000; ++i) script += std::string(i ? "," : "") + "{\"status\":503}";
  script += "]";
  const fs::path portFile = ws.root / "port-refusing";
  const pid_t receiver = startReceiver(portFile, script);
  std::ifstream portText(portFile);
  int port = 0;
  portText >> port;
  ws.settings("\"SpoolByteLimit\": 68719476736, \"RequestByteLimit\": 1048576, \"UploadEndpoint\": \"http://127.0.0.1:" +
              std::to_string(port) + "\"");
  auto instance = ws.session(5);
  const auto payload = statisticsPayload();
  const long rssBefore = bench::statusField("VmRSS");
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100'000; ++i) instance->sendMessageWithCategory_type_payload_error(33, 0, payload, nullptr);
    sent += 100'000;
  }
  state.counters["backlog_records"] = static_cast<double>(sent);
  state.counters["rss_growth_MiB"] = static_cast<double>(bench::statusField("VmRSS") - rssBefore) / 1024.0;
  state.counters["retried_requests"] = static_cast<double>(ws.read().retriedRequests);
  instance.reset();
  ::kill(receiver, SIGKILL);
  ::waitpid(receiver, nullptr, 0);
  ws.settings(R"("SpoolByteLimit": 68719476736)");
  ws.session(6).reset();
  ws.clearSpool();
}
BENCHMARK(BM_MemoryWhileReceiverRefuses)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
