#include "platform/ConsoleLog.h"

#include "platform/ConsoleLogTesting.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <utility>

namespace tamsel::platform {
namespace {

std::atomic<bool> gCapturing{false};

struct CaptureStore {
  std::mutex mutex;
  std::vector<testing::ConsoleLogLine> lines;
};
CaptureStore& captureStore() {
  static CaptureStore* store = new CaptureStore;
  return *store;
}

void openOnce() noexcept {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog(kConsoleLogIdentifier, LOG_PID, LOG_USER); });
}

}  // namespace

void consoleLogWrite(int severity, std::string_view line) noexcept {
  const int clamped = std::clamp(severity, LOG_EMERG, LOG_DEBUG);
  // syslog takes C text, so the line ends at an embedded NUL either way.
  const std::string_view text = line.substr(0, line.find('\0'));
  if (gCapturing.load(std::memory_order_acquire)) {
    try {
      CaptureStore& store = captureStore();
      std::lock_guard lock(store.mutex);
      store.lines.push_back({clamped, std::string(text)});
    } catch (...) {
    }
    return;
  }
  openOnce();
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  syslog(LOG_USER | clamped, "%.*s", length, text.data());
}

}  // namespace tamsel::platform

namespace tamsel::testing {

void setConsoleLogCapture(bool capturing) {
  if (capturing) {
    platform::CaptureStore& store = platform::captureStore();
    std::lock_guard lock(store.mutex);
    store.lines.clear();
  }
  platform::gCapturing.store(capturing, std::memory_order_release);
}

std::vector<ConsoleLogLine> takeConsoleLogLines() {
  platform::CaptureStore& store = platform::captureStore();
  std::lock_guard lock(store.mutex);
  return std::exchange(store.lines, {});
}

}  // namespace tamsel::testing
