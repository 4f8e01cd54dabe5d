// A private preferences store for one test: XDG_CONFIG_HOME and HOME point into a fresh temporary
// folder, the any-user folder and the host name are replaced through the seams. Everything is
// restored and removed when the sandbox goes.
#ifndef TAMSEL_TESTS_PLATFORM_PREFERENCESSANDBOX_H
#define TAMSEL_TESTS_PLATFORM_PREFERENCESSANDBOX_H

#include "platform/PreferencesTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace tamsel::tests {

class PreferencesSandbox {
 public:
  static constexpr const char* kHostName = "sandbox-host";

  PreferencesSandbox()
      : savedConfigHome_(readEnv("XDG_CONFIG_HOME")), savedHome_(readEnv("HOME")) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tamsel-prefs-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    root_ = pattern;
    std::filesystem::create_directories(home());
    ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    testing::setPreferencesSystemFolder(systemFolder().string());
    testing::setPreferencesHostName(std::string(kHostName));
  }

  ~PreferencesSandbox() {
    testing::setPreferencesSystemFolder(std::nullopt);
    testing::setPreferencesHostName(std::nullopt);
    restoreEnv("XDG_CONFIG_HOME", savedConfigHome_);
    restoreEnv("HOME", savedHome_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  PreferencesSandbox(const PreferencesSandbox&) = delete;
  PreferencesSandbox& operator=(const PreferencesSandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path configHome() const { return root_ / "config"; }
  std::filesystem::path systemFolder() const { return root_ / "etc"; }

  std::filesystem::path userFile(const std::string& domain) const {
    return configHome() / "drevin" / (domain + ".json");
  }
  std::filesystem::path hostFile(const std::string& domain, const std::string& host = kHostName) const {
    return configHome() / "drevin" / "ByHost" / (domain + "." + host + ".json");
  }
  std::filesystem::path systemFile(const std::string& domain) const {
    return systemFolder() / (domain + ".json");
  }

  static void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The file as a JSON reader sees it; discarded when it is not JSON.
  static nlohmann::ordered_json readJson(const std::filesystem::path& path) {
    return nlohmann::ordered_json::parse(readFile(path), nullptr, false);
  }

 private:
  static std::optional<std::string> readEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::optional<std::string> savedConfigHome_;
  std::optional<std::string> savedHome_;
  std::filesystem::path root_;
};

}  // namespace tamsel::tests

#endif
