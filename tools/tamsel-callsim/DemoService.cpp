#include "DemoService.h"

#include "platform/Preferences.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tamsel::callsim {
namespace {

constexpr const char* kServiceDomain = "org.drevin.Halvane";

// "<start>-<pid>-<session id>-<random>": the service's file names.
bool ofProcess(const std::string& path, pid_t pid) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name.find("-" + std::to_string(pid) + "-") != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Gone since it was listed (deleted once uploaded), rather than unreadable.
bool vanished(const std::string& path) {
  std::error_code error;
  return !std::filesystem::exists(path, error) && !error;
}

}  // namespace

std::string configureDemoService(const std::string& folder, const std::string& spool, const std::string& endpoint) {
  const std::string config = folder + "/config";
  if (::setenv("XDG_CONFIG_HOME", config.c_str(), 1) != 0) return "cannot set XDG_CONFIG_HOME";
  using platform::PreferenceHost;
  const bool written =
      platform::setPreferenceValue("SpoolDirectory", PropertyValue::string(spool), kServiceDomain, PreferenceHost::Any) &&
      platform::setPreferenceValue("TimeScale", PropertyValue::f64(kDemoTimeScale), kServiceDomain, PreferenceHost::Any) &&
      (endpoint.empty() || platform::setPreferenceValue("UploadEndpoint", PropertyValue::string(endpoint),
                                                        kServiceDomain, PreferenceHost::Any));
  if (!written) return "cannot write the service's settings into " + config;
  return {};
}

DemoSessions awaitFinishedSessions(const std::string& spool, pid_t pid, uint32_t count) {
  DemoSessions result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::vector<std::string> finished;
  while (true) {
    std::vector<report::SpoolProblem> problems;
    uint32_t live = 0;
    finished.clear();
    for (const std::string& path : report::sessionFiles({spool}, problems)) {
      if (!ofProcess(path, pid)) continue;
      if (endsWith(path, ".jsonl")) finished.push_back(path);
      else ++live;
    }
    // Every session file exists from its agent's creation on, so no live one means all finished.
    if (live == 0) break;
    if (std::chrono::steady_clock::now() > deadline) {
      result.error = "the service did not finish " + std::to_string(live) + " of " + std::to_string(count) +
                     " sessions in " + spool + " within a minute";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Every session's count from its first and last line; the first call's session in full.
  std::string firstPath;
  uint64_t firstCall = 0;
  uint32_t read = 0;
  for (const std::string& path : finished) {
    std::string error;
    const auto summary = report::summarizeSession(path, error);
    if (!summary) {
      // With an upload endpoint the service deletes a session once the receiver has all of it.
      if (vanished(path)) continue;
      result.error = path + ": " + error;
      return result;
    }
    ++read;
    result.messages += summary->messages;
    const uint64_t call = std::strtoull(summary->sessionId.c_str(), nullptr, 10);
    if (firstPath.empty() || call < firstCall) {
      firstPath = path;
      firstCall = call;
    }
  }
  result.missing = count > read ? count - read : 0;
  if (firstPath.empty()) return result;
  std::string error;
  result.first = report::readSession(firstPath, error);
  if (result.first) return result;
  if (vanished(firstPath)) {
    ++result.missing;
  } else {
    result.error = firstPath + ": " + error;
  }
  return result;
}

}  // namespace tamsel::callsim
