// Test seam of the system log service: what was opened and sent, a way to make opening fail, the
// socket path and the reconnect interval.
#ifndef TAMSEL_PLATFORM_SYSTEMLOGTESTING_H
#define TAMSEL_PLATFORM_SYSTEMLOGTESTING_H

#include <tamsel/common/Export.h>

#include "platform/SystemLog.h"

#include <chrono>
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
  std::string sender;  // of the client that sent it, as opened
  std::vector<platform::SystemLogMessage::Pair> pairs;
};

// Starts (or stops) keeping every opening and every message sent. Starting clears what was kept.
// A client opened while capturing connects to no socket (it opens even with no service
// listening) and its messages reach the capture only. Every client's messages that pass its
// filter are kept while capturing, whenever the client was opened.
TAMSEL_EXPORT void setSystemLogCapture(bool capturing);
TAMSEL_EXPORT std::vector<SystemLogOpening> takeSystemLogOpenings();
TAMSEL_EXPORT std::vector<SystemLogSent> takeSystemLogSent();

// While set, systemLogOpen returns null.
TAMSEL_EXPORT void setSystemLogOpenFails(bool fails);

// The socket the clients opened afterwards connect to; empty restores /dev/log.
TAMSEL_EXPORT void setSystemLogSocketPath(const std::string& path);

// The least time between two connection attempts after the service has gone away (a second
// unless set); zero tries at every send.
TAMSEL_EXPORT void setSystemLogReconnectInterval(std::chrono::milliseconds interval);

}  // namespace tamsel::testing

#endif
