#include "platform/DeviceRegistry.h"

#include "platform/DeviceRegistryTesting.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace tamsel::platform {
namespace {

std::mutex gRootMutex;
std::string gProcRoot = "/proc";

std::string procRoot() {
  std::lock_guard lock(gRootMutex);
  return gProcRoot;
}

}  // namespace

BootOptions readBootOptions() noexcept {
  BootOptions options;
  try {
    options.path = procRoot() + "/cmdline";
    std::ifstream file(options.path, std::ios::binary);
    if (!file) return options;
    options.nodeExists = true;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    if (!text.empty()) options.bootArguments = std::move(text);
  } catch (...) {
  }
  return options;
}

}  // namespace tamsel::platform

namespace tamsel::testing {

void setDeviceRegistryProcRoot(const std::string& root) {
  std::lock_guard lock(platform::gRootMutex);
  platform::gProcRoot = root.empty() ? "/proc" : root;
}

}  // namespace tamsel::testing
