// A simulated video call driven through a KxAggregator, as a media server would drive one:
// real-time statistics once per statistics period, a handover from a non-cellular interface to
// LTE, a duplication switch, degraded-video runs and the call end.
//
// The call runs on simulated time: every message is handed over at once, so a call of minutes
// takes milliseconds.
#ifndef TAMSEL_CALLSIM_CALLSIMULATION_H
#define TAMSEL_CALLSIM_CALLSIMULATION_H

#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::callsim {

struct CallSimulationOptions {
  uint32_t callSeconds = 360;  // length of the call
  uint32_t seed = 7;           // of the synthetic statistics; the same seed gives the same call
};

// Something that happened in the call, at a simulated time.
struct CallEvent {
  uint32_t second;
  std::string description;
};

struct CallSimulationResult {
  uint32_t statisticsPeriod = 0;                     // seconds between statistics messages
  uint32_t statisticsMessages = 0;                   // real-time statistics messages sent
  std::vector<CallEvent> events;                     // in the order they happened
  std::vector<PropertyDictionaryRef> segmentReports; // every reported segment, the last included
  PropertyDictionaryRef callReport;                  // null only if no segment ever started
};

// Runs one call to its end. Any thread; blocks until the aggregator has produced its reports.
CallSimulationResult simulateVideoCall(const CallSimulationOptions& options = {});

}  // namespace tamsel::callsim

#endif
