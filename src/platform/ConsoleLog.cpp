#include "platform/ConsoleLog.h"
#include "common/TestSeam.h"
#include "platform/CapturedList.h"

#include "platform/ConsoleLogTesting.h"

#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <utility>

namespace tamsel::platform {
namespace {

TestSeam<bool, false> gCapturing;


void openOnce() noexcept {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog(kConsoleLogIdentifier, LOG_PID, LOG_USER); });
}

}  // namespace

void consoleLogWrite(int severity, std::string_view line) noexcept {
  const int clamped = std::clamp(severity, LOG_EMERG, LOG_DEBUG);
  // syslog takes C text, so the line ends at an embedded NUL either way.
  const std::string_view text = line.substr(0, line.find('\0'));
  if (gCapturing.load()) {
    try {
      capturedList<testing::ConsoleLogLine>().add({clamped, std::string(text)});
    } catch (...) {
    }
    return;
  }
  openOnce();
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  syslog(LOG_USER | clamped, "%.*s", length, text.data());
}

}  // namespace tamsel::platform

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setConsoleLogCapture(bool capturing) {
  if (capturing) platform::capturedList<ConsoleLogLine>().clear();
  platform::gCapturing.store(capturing);
}

std::vector<ConsoleLogLine> takeConsoleLogLines() {
  return platform::capturedList<ConsoleLogLine>().take();
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
