// The aggregator's ordered inbox of state changes. Every change to segment state is an event
// applied on the state queue in the order it was posted; events that arrive while earlier ones
// wait are taken in one turn of the queue, so a busy call costs one closure per batch, not one
// per message.
#ifndef TAMSEL_AGGREGATION_STATEINBOX_H
#define TAMSEL_AGGREGATION_STATEINBOX_H

#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tamsel::aggregation {

struct StateEvent {
  enum class Kind : uint8_t {
    RealTimeStats,
    VideoResolution,
    PauseVideo,
    RoleModeTransport,
    ErrorCode,
    Flush,
    Replacement,
  };
  Kind kind = Kind::Flush;
  uint16_t mode = 0;            // RoleModeTransport
  uint16_t deviceRole = 0;      // RoleModeTransport
  uint16_t transportType = 0;   // RoleModeTransport
  PropertyDictionaryRef payload{};  // the messages that carry one
  std::string newKey{};             // Replacement
};

struct StateInbox {
  std::mutex mutex;
  std::vector<StateEvent> pending;   // posted, not yet taken; guarded by mutex
  bool drainScheduled = false;       // a drain closure will take `pending`; guarded by mutex
  uint64_t failedDrainSubmissions = 0;  // drains the state queue did not accept; guarded by mutex
  std::vector<StateEvent> draining;  // the batch being applied; state queue only
};

}  // namespace tamsel::aggregation

#endif
