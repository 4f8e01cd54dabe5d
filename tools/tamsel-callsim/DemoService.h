// The demo's reporting service: its settings in a preference folder of the demo's own, and the
// sessions its calls left in the spool.
#ifndef TAMSEL_CALLSIM_DEMOSERVICE_H
#define TAMSEL_CALLSIM_DEMOSERVICE_H

#include "SpoolReader.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::callsim {

// The service's clock factor: a six-minute call's timers run in 3.6 s.
inline constexpr double kDemoTimeScale = 0.01;

// Points the process's preferences at `folder`/config (so neither the user's settings nor the
// user's spool are touched, and the run does not depend on them) and sets there the service's
// spool folder, its time scale and, when not empty, its upload endpoint. Call it before the
// library is first used. An error text, or empty.
std::string configureDemoService(const std::string& folder, const std::string& spool, const std::string& endpoint);

struct DemoSessions {
  std::optional<report::SpoolSession> first;  // the session of the lowest call identifier found
  uint64_t messages = 0;                      // in every session of the process found
  uint32_t missing = 0;  // sessions gone from the spool: uploaded and acknowledged, or dropped under its cap
  std::string error;
};

// Waits (up to a minute) until the service has finished every session of process `pid` in
// `spool` (none is live any more), then reads what is there of the `count` it expects.
DemoSessions awaitFinishedSessions(const std::string& spool, pid_t pid, uint32_t count);

}  // namespace tamsel::callsim

#endif
