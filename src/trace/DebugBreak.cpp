#include "trace/Configuration.h"
#include "trace/ConfigurationKeys.h"

#include <tamsel/trace/QzTrace.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace {

bool gQzTraceShouldTrapOnDebugBreak = false;
std::once_flag gDebugInitOnce;

void QzTraceDebugInit() noexcept {
  const std::optional<std::string> setting = tamsel::trace::getenv_plus(tamsel::trace::kKeyShouldTrapOnDebugBreak);
  // USERBREAK is read from the environment only.
  const char* text = setting ? setting->c_str() : std::getenv("USERBREAK");
  gQzTraceShouldTrapOnDebugBreak = text != nullptr && tamsel::trace::strtobool(text, nullptr);
}

}  // namespace

extern "C" void QzTraceDebugBreak(void) {
  std::call_once(gDebugInitOnce, QzTraceDebugInit);
  static constexpr char kMessage[] = "QzTraceDebugBreak() called.\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  if (gQzTraceShouldTrapOnDebugBreak) std::raise(SIGTRAP);
}
