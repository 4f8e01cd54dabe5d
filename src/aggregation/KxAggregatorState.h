// The aggregator's state, behind its installed header.
#ifndef TAMSEL_AGGREGATION_KXAGGREGATORSTATE_H
#define TAMSEL_AGGREGATION_KXAGGREGATORSTATE_H

#include <tamsel/aggregation/KxAggregator.h>

#include "aggregation/StateInbox.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tamsel {

struct KxAggregator::State {
  State(int32_t interval, int32_t frequency, std::shared_ptr<SerialQueue> stateQueue,
        std::weak_ptr<KxAggregatorDelegate> delegate)
      : interval_(interval),
        frequency_(frequency),
        stateQueue_(std::move(stateQueue)),
        delegate_(std::move(delegate)),
        inbox_(std::make_unique<aggregation::StateInbox>()) {}

  // The library's test seams reach the state queue through this (KxAggregatorTesting.cpp).
  template <class F>
  static auto onStateQueueOf(KxAggregator& aggregator, F&& work) {
    return aggregator.onStateQueue(std::forward<F>(work));
  }
  static State& of(KxAggregator& aggregator) noexcept { return *aggregator.state_; }

  // Written on the calling threads under connectionMutex_; the replacement closure gets the key
  // built from them at submission, so a new key always reflects the event that started it.
  mutable std::mutex connectionMutex_;
  bool isDuplicationEnabled_ = false;
  std::optional<std::string> localInterfaceType_;
  std::optional<std::string> remoteInterfaceType_;
  std::optional<std::string> connectionType_;
  uint32_t switchIntoDupCount_ = 0;

  // Fixed at creation.
  const int32_t interval_;
  const int32_t frequency_;
  const std::shared_ptr<SerialQueue> stateQueue_;
  const std::weak_ptr<KxAggregatorDelegate> delegate_;
  const std::unique_ptr<aggregation::StateInbox> inbox_;

  // State-queue side.
  std::optional<std::string> currentSegmentKey_;
  std::shared_ptr<CallSegment> currentSegment_;
  std::string currentSegmentLabel_;  // identifies the segment object in the per-message trace
  uint32_t currentWidth_ = 0;
  bool degradedVideo_ = false;
  uint32_t degradedVideoCounter_ = 0;
  int32_t callTotalDurationTicks_ = 0;
  int32_t callAggregatedDurationTicks_ = 0;
  double callAverageAudioErasuresRate_ = 0;
  double callAverageTargetBitrate_ = 0;
  double callAverageSendBitrate_ = 0;
  double callAverageReceiveBitrate_ = 0;
  double callPoorConnectionTotalLength_ = 0;
  double callPoorConnectionMaxLength_ = 0;
  uint32_t callPoorConnectionFrequency_ = 0;
  double callTotalVideoStallTime_ = 0;
  double callMaxVideoStallInterval_ = 0;
  double callTotalAudioStallTime_ = 0;
  double callMaxAudioStallInterval_ = 0;
  double lastReportedAudioStallTime_ = 0;
  uint32_t callMode_ = 0;
  uint32_t callDeviceRole_ = 0;
  uint32_t callTransportType_ = 0;
  uint32_t callErrorCode_ = 0;
  uint32_t callDetailedErrorCode_ = 0;
  uint32_t numberOfSegments_ = 0;
  uint64_t lastReportedAudioPacketSent_ = 0;
  uint64_t lastReportedVideoPacketSent_ = 0;
};

}  // namespace tamsel

#endif
