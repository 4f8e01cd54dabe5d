#include "aggregation/KxAggregatorTesting.h"

#include "aggregation/KxAggregatorQueue.h"
#include "aggregation/KxAggregatorState.h"

namespace tamsel {

using State = KxAggregator::State;

namespace testing {

std::shared_ptr<CallSegment> currentSegmentOf(KxAggregator& aggregator) noexcept {
  try {
    return State::onStateQueueOf(aggregator, [&] { return State::of(aggregator).currentSegment_; });
  } catch (...) {
    return nullptr;
  }
}

DegradedVideoState degradedVideoStateOf(KxAggregator& aggregator) noexcept {
  try {
    return State::onStateQueueOf(aggregator, [&] {
      const State& state = State::of(aggregator);
      return DegradedVideoState{state.degradedVideo_, state.degradedVideoCounter_};
    });
  } catch (...) {
    return {};
  }
}

}  // namespace testing
}  // namespace tamsel
