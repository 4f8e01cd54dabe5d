// Test seams of the aggregator.
#ifndef TAMSEL_AGGREGATION_KXAGGREGATORTESTING_H
#define TAMSEL_AGGREGATION_KXAGGREGATORTESTING_H

#include <tamsel/aggregation/KxAggregator.h>
#include <tamsel/common/Export.h>

#include <cstdint>
#include <memory>

namespace tamsel::testing {

// The aggregator's current segment once the state queue has run everything submitted before the
// call; null without one. Read its fields only while nothing more is submitted.
TAMSEL_EXPORT std::shared_ptr<CallSegment> currentSegmentOf(KxAggregator& aggregator) noexcept;

// The run-accounting state, read the same way.
struct DegradedVideoState {
  bool degradedVideo = false;
  uint32_t degradedVideoCounter = 0;
};
TAMSEL_EXPORT DegradedVideoState degradedVideoStateOf(KxAggregator& aggregator) noexcept;

}  // namespace tamsel::testing

#endif
