// Simulated video calls driven through the public reporting entry points, as a conferencing
// engine drives them: one agent per call (client type 7) on the loaded reporting service, the
// call's events from the engine's thread and from the service's log timer, the real-time
// statistics from a periodic task, and the release of the handle at the end.
//
// The call's clock is the service's log timer: one tick a second of call time, however fast the
// service's clock runs (its TimeScale). Every event is due at a tick and reaches the service
// before the tick's statistics, so the same seed gives the same messages in the same order.
#ifndef TAMSEL_CALLSIM_CALLSIMULATION_H
#define TAMSEL_CALLSIM_CALLSIMULATION_H

#include <cstdint>
#include <string>

namespace tamsel::callsim {

struct CallSimulationOptions {
  uint32_t callSeconds = 360;  // length of each call; rounded down to whole statistics periods
  uint32_t seed = 7;           // of the synthetic statistics; call i uses seed + i
  uint32_t calls = 1;          // calls run at once
  uint32_t firstCallID = 4101; // call i has the identifier firstCallID + i
};

struct CallSimulationResult {
  uint32_t statisticsPeriod = 0;     // seconds of call time between statistics messages
  uint32_t callSeconds = 0;          // each call's length as run
  uint32_t callsCreated = 0;         // agents the service accepted
  double wallSeconds = 0;            // from the first agent's creation to the last release
  uint32_t peakThreads = 0;          // threads of the process while every call was running
  std::string failure;               // why a call could not run; empty when all ran
};

// Runs the calls to their end and releases their agents. Blocks the calling thread, which must
// not be one of the library's.
CallSimulationResult simulateVideoCalls(const CallSimulationOptions& options);

}  // namespace tamsel::callsim

#endif
