// Test seam of the system log service: what was opened and sent, and a way to make opening fail.
#ifndef TAMSEL_PLATFORM_SYSTEMLOGTESTING_H
#define TAMSEL_PLATFORM_SYSTEMLOGTESTING_H

#include <tamsel/common/Export.h>

#include "platform/SystemLog.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::testing {

struct SystemLogOpening {
  std::string sender;
  std::string facility;
  uint32_t filterMask;
  int extraFd;
};

struct SystemLogSent {
  std::string sender;  // of the client that sent it
  std::vector<platform::SystemLogMessage::Pair> pairs;
};

// Starts (or stops) keeping every opening and every message sent. Starting clears what was kept.
TAMSEL_EXPORT void setSystemLogCapture(bool capturing);
TAMSEL_EXPORT std::vector<SystemLogOpening> takeSystemLogOpenings();
TAMSEL_EXPORT std::vector<SystemLogSent> takeSystemLogSent();

// While set, systemLogOpen returns null.
TAMSEL_EXPORT void setSystemLogOpenFails(bool fails);

}  // namespace tamsel::testing

#endif
