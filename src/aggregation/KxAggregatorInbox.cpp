// Posting state changes to the aggregator's inbox and applying them on its state queue.
#include <tamsel/aggregation/KxAggregator.h>

#include "aggregation/KxAggregatorState.h"

#include <utility>

namespace tamsel {

using aggregation::StateEvent;

// A drain closure is scheduled whenever events are pending and none is, so every event is
// applied by a closure submitted no later than the event's own post: a later sync on the state
// queue sees it.
void KxAggregator::post(StateEvent&& event) noexcept {
  bool schedule = false;
  try {
    const std::lock_guard lock(state_->inbox_->mutex);
    state_->inbox_->pending.push_back(std::move(event));
    schedule = !state_->inbox_->drainScheduled;
    state_->inbox_->drainScheduled = true;
  } catch (...) {
    return;  // out of memory: the event is dropped
  }
  if (!schedule) return;
  bool accepted = false;
  try {
    // The closure holds the aggregator, so pending events are applied even if its owner lets go.
    accepted = state_->stateQueue_->tryAsync([self = shared_from_this()] { self->drainInbox(); });
  } catch (...) {
  }
  if (!accepted) {
    // The events stay pending: the next post schedules them, and a synchronous read drains them.
    const std::lock_guard lock(state_->inbox_->mutex);
    state_->inbox_->drainScheduled = false;
    ++state_->inbox_->failedDrainSubmissions;
  }
}

void KxAggregator::drainInbox() {
  std::vector<StateEvent>& batch = state_->inbox_->draining;
  {
    const std::lock_guard lock(state_->inbox_->mutex);
    batch.swap(state_->inbox_->pending);
    // Events posted from now on schedule a drain of their own, behind this one.
    state_->inbox_->drainScheduled = false;
  }
  for (StateEvent& event : batch) {
    try {
      apply(event);
    } catch (...) {
      // An event that runs out of memory ends there; the next ones still apply.
    }
  }
  batch.clear();
  // A burst leaves no large buffer behind in an aggregator that then idles for the call.
  constexpr std::size_t kRetainedEvents = 256;
  if (batch.capacity() > kRetainedEvents) std::vector<StateEvent>().swap(batch);
}

void KxAggregator::apply(StateEvent& event) {
  switch (event.kind) {
    case StateEvent::Kind::RealTimeStats: runRTStats(event.payload.get()); break;
    case StateEvent::Kind::VideoResolution: runVideoResolution(event.payload.get()); break;
    case StateEvent::Kind::PauseVideo: runPauseVideo(event.payload.get()); break;
    case StateEvent::Kind::RoleModeTransport:
      runRoleModeTransport(event.mode, event.deviceRole, event.transportType);
      break;
    case StateEvent::Kind::ErrorCode: runErrorCode(event.payload.get()); break;
    case StateEvent::Kind::Flush: runFlush(); break;
    case StateEvent::Kind::Replacement: runReplacement(std::move(event.newKey)); break;
  }
}

}  // namespace tamsel
