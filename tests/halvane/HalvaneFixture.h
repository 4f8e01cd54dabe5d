// What the Halvane plugin tests share: the built plugin opened with dlopen, a private settings
// store and spool folder, and the loopback OTLP receiver (otlp_receiver.py) as a child process.
#ifndef TAMSEL_TESTS_HALVANE_HALVANEFIXTURE_H
#define TAMSEL_TESTS_HALVANE_HALVANEFIXTURE_H

#include "platform/PreferencesSandbox.h"

#include <tamsel/reporting/Halvane.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// The plugin's counters, as ServiceCounters.h declares them.
struct HalvaneServiceCounters {
  uint64_t acceptedMessages, refusedMessages, droppedSessionFiles, droppedRecords, uploadedRecords,
      rejectedRecords, partiallyRejectedRecords, uploadRequests, retriedRequests, recoveredTornBytes;
};
}

namespace tamsel::tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `done` every 10 ms for up to `limit`; true once it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The plugin, loaded as the reporting client loads it.
class HalvanePlugin {
 public:
  HalvanePlugin() {
    handle_ = ::dlopen(HALVANE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      ADD_FAILURE() << "dlopen: " << ::dlerror();
      return;
    }
    cls = HalvaneClassNamed(kHalvaneClassName);
    countersFunction_ = reinterpret_cast<void (*)(HalvaneServiceCounters*)>(::dlsym(handle_, "halvaneServiceCounters"));
  }

  // The text a key symbol points to.
  std::string key(const char* symbol) const {
    auto* text = static_cast<const char* const*>(::dlsym(handle_, symbol));
    return text != nullptr ? *text : std::string();
  }

  HalvaneServiceCounters counters() const {
    HalvaneServiceCounters out{};
    if (countersFunction_ != nullptr) countersFunction_(&out);
    return out;
  }

  PropertyDictionaryRef sessionInfo(uint32_t sessionId) const {
    return PropertyDictionary::make({{key("kHalvaneSessionInfoClientType"), PropertyValue::i32(7)},
                                     {key("kHalvaneSessionInfoClientVersion"), PropertyValue::string("9.1")},
                                     {key("kHalvaneSessionInfoSessionID"), PropertyValue::u32(sessionId)},
                                     {key("kHalvaneSessionInfoBatchEvent"), PropertyValue::i32(0)},
                                     {key("kHalvaneSessionInfoRequireUserInfo"), PropertyValue::boolean(true)}});
  }

  HalvaneInstanceRef session(uint32_t sessionId, HalvaneAggregationBlock aggregation = {}) const {
    return cls->initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock(sessionInfo(sessionId), nullptr, {},
                                                                                std::move(aggregation));
  }

  HalvaneClassRef cls;

 private:
  void* handle_ = nullptr;
  void (*countersFunction_)(HalvaneServiceCounters*) = nullptr;
};

// A private settings store with a spool folder; settings are keys of the plugin's domain.
class HalvaneSandbox {
 public:
  HalvaneSandbox() { settings_["SpoolDirectory"] = spool().string(); write(); }

  fs::path spool() const { return preferences_.root() / "spool"; }
  fs::path root() const { return preferences_.root(); }

  void set(const std::string& key, nlohmann::json value) {
    settings_[key] = std::move(value);
    write();
  }

  // The spool's files whose names end in `suffix`, sorted.
  std::vector<fs::path> files(const std::string& suffix) const {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(spool(), ignored))
      if (entry.path().string().ends_with(suffix)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  static std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> result;
    std::string text = PreferencesSandbox::readFile(path);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      result.push_back(text.substr(start, end - start));
    return result;
  }

 private:
  void write() { PreferencesSandbox::writeFile(preferences_.userFile("org.drevin.Halvane"), settings_.dump()); }
  PreferencesSandbox preferences_;
  nlohmann::json settings_ = nlohmann::json::object();
};

// Runs a program, for the receiver and the spool validator.
inline pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

inline int runToEnd(const std::vector<std::string>& arguments) {
  const pid_t pid = spawn(arguments);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The spool file checked line by line by the receiver's validator: 0 when every line is valid.
inline int validateSpoolFile(const fs::path& path) {
  return runToEnd({HALVANE_PYTHON, HALVANE_RECEIVER, "--validate", path.string()});
}

// The loopback OTLP receiver; `script` is its list of scripted answers.
class LoopbackReceiver {
 public:
  explicit LoopbackReceiver(const fs::path& folder, const nlohmann::json& script = nlohmann::json::array(),
                            int port = 0, bool validate = true)
      : record_(folder / ("receiver-" + std::to_string(++count_) + ".jsonl")) {
    const fs::path portFile = folder / ("receiver-" + std::to_string(count_) + ".port");
    std::vector<std::string> arguments{HALVANE_PYTHON, HALVANE_RECEIVER, "--port", std::to_string(port),
                                       "--port-file", portFile.string(), "--record", record_.string(),
                                       "--script", script.dump(), "--lifetime", "90"};
    if (!validate) arguments.push_back("--no-validate");
    pid_ = spawn(arguments);
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(eventually([&] { return fs::exists(portFile); }, 10s)) << "receiver did not start";
    port_ = std::stoi(PreferencesSandbox::readFile(portFile));
  }
  ~LoopbackReceiver() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request the receiver saw, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> result;
    for (const auto& line : HalvaneSandbox::lines(record_)) result.push_back(nlohmann::json::parse(line));
    return result;
  }

  // Sequence numbers of every record of the session (by its key) in valid requests that the
  // receiver accepted, in arrival order.
  std::vector<int64_t> acceptedSequences(const std::string& sessionKey = {}) const {
    std::vector<int64_t> result;
    for (const auto& request : requests()) {
      if (request["status"] != 200) continue;
      for (const auto& record : request["records"])
        if (sessionKey.empty() || record[0] == sessionKey) result.push_back(record[1].get<int64_t>());
    }
    return result;
  }

  std::size_t faultyRequests() const {
    std::size_t faulty = 0;
    for (const auto& request : requests()) faulty += request["faults"].empty() ? 0 : 1;
    return faulty;
  }

 private:
  static inline int count_ = 0;
  fs::path record_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tamsel::tests

#endif
