#include "platform/SystemFacts.h"

#include "platform/SystemFactsTesting.h"

#include <fstream>
#include <mutex>
#include <string_view>

namespace tamsel::platform {
namespace {

std::mutex gRootMutex;
std::string gRoot;  // empty: the real root

std::string underRoot(std::string_view path) {
  std::lock_guard lock(gRootMutex);
  return gRoot + std::string(path);
}

// The first line of a file, without its newline and trailing NULs (device-tree strings end in
// one); nullopt when it cannot be read or is empty.
std::optional<std::string> firstLine(std::string_view path) {
  std::ifstream in(underRoot(path));
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\0' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

// A value of an os-release file: KEY=value, the value possibly in double quotes.
std::optional<std::string> osReleaseValue(std::string_view path, std::string_view key) {
  std::ifstream in(underRoot(path));
  for (std::string line; std::getline(in, line);) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> hardwareModel() {
  if (auto model = firstLine("/sys/devices/virtual/dmi/id/product_name")) return model;
  return firstLine("/sys/firmware/devicetree/base/model");
}

std::optional<std::string> osBuildVersion() {
  for (std::string_view file : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto version = osReleaseValue(file, "VERSION_ID")) return version;
    if (auto name = osReleaseValue(file, "PRETTY_NAME")) return name;
  }
  return std::nullopt;
}

}  // namespace tamsel::platform

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setSystemFactsRoot(const std::string& root) {
  std::lock_guard lock(platform::gRootMutex);
  platform::gRoot = root;
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
