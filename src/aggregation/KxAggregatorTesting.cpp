#include "aggregation/KxAggregatorTesting.h"

#include "aggregation/KxAggregatorQueue.h"

namespace tamsel {

struct KxAggregator::TestAccess {
  template <class F>
  static auto onStateQueue(KxAggregator& aggregator, F&& work) {
    return aggregator.onStateQueue(std::forward<F>(work));
  }
  static std::shared_ptr<CallSegment> currentSegment(KxAggregator& a) { return a.currentSegment_; }
  static testing::DegradedVideoState degradedVideo(KxAggregator& a) {
    return {a.degradedVideo_, a.degradedVideoCounter_};
  }
};

namespace testing {

std::shared_ptr<CallSegment> currentSegmentOf(KxAggregator& aggregator) noexcept {
  try {
    return KxAggregator::TestAccess::onStateQueue(
        aggregator, [&] { return KxAggregator::TestAccess::currentSegment(aggregator); });
  } catch (...) {
    return nullptr;
  }
}

DegradedVideoState degradedVideoStateOf(KxAggregator& aggregator) noexcept {
  try {
    return KxAggregator::TestAccess::onStateQueue(
        aggregator, [&] { return KxAggregator::TestAccess::degradedVideo(aggregator); });
  } catch (...) {
    return {};
  }
}

}  // namespace testing
}  // namespace tamsel
