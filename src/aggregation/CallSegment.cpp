#include <tamsel/aggregation/CallSegment.h>

#include "aggregation/ReportingPeriod.h"
#include "aggregation/SegmentHistogramFields.h"
#include "aggregation/WrappingCount.h"

#include <algorithm>
#include <new>

namespace tamsel {
namespace {

std::shared_ptr<KxHistogram> emptyHistogram(KxHistogramType type) {
  auto histogram = KxHistogram::initWithType_bucketValues(type);
  if (!histogram) throw std::bad_alloc();
  return histogram;
}

}  // namespace

const CallSegment::HistogramField* CallSegment::histogramFields() noexcept {
  static constexpr HistogramField kFields[kHistogramCount] = {
      {"PLR", 1, &CallSegment::PLR_},
      {"RTT", 0, &CallSegment::RTT_},
      {"TBR", 2, &CallSegment::TBR_},
      {"RBR", 3, &CallSegment::RBR_},
      {"SBR", 4, &CallSegment::SBR_},
      {"JBQS", 6, &CallSegment::JBQSize_},
      {"JBT", 7, &CallSegment::JBTarget_},
      {"LAT", 5, &CallSegment::latency_},
      {"VJ", 8, &CallSegment::videoJitter_},
      {"FR", 9, &CallSegment::framerate_},
      {"AE", 10, &CallSegment::audioErasures_},
      {"VQS", 11, &CallSegment::videoQualityScore_},
      {"PCON", 12, &CallSegment::poorConnection_},
      {"VRES", 13, &CallSegment::videoResolution_},
      {"VEBR", 14, &CallSegment::videoEncodingBitrate_},
  };
  return kFields;
}

CallSegment::CallSegment(ConstructionKey, std::string segmentName,
                         std::optional<std::string> previousSegmentName, uint32_t mode,
                         uint32_t deviceRole, uint32_t transportType)
    : callMode_(mode),
      callDeviceRole_(deviceRole),
      callTransportType_(transportType),
      segmentName_(std::move(segmentName)),
      previousSegmentName_(std::move(previousSegmentName)) {
  const HistogramField* fields = histogramFields();
  for (std::size_t i = 0; i < kHistogramCount; ++i) {
    this->*fields[i].member = emptyHistogram(fields[i].type);
  }
  const aggregation::ReportingPeriod period = aggregation::readSegmentDefaults();
  interval_ = period.interval;
  frequency_ = period.frequency;
}

std::shared_ptr<CallSegment> CallSegment::make(std::string segmentName,
                                               std::optional<std::string> previousSegmentName,
                                               uint32_t mode, uint32_t deviceRole,
                                               uint32_t transportType) {
  return std::make_shared<CallSegment>(ConstructionKey{}, std::move(segmentName),
                                       std::move(previousSegmentName), mode, deviceRole,
                                       transportType);
}

std::shared_ptr<CallSegment>
CallSegment::initWithSegmentName_previousSegmentName_mode_deviceRole_transportType(
    std::optional<std::string_view> segmentName,
    std::optional<std::string_view> previousSegmentName, uint16_t mode, uint16_t deviceRole,
    uint16_t transportType) noexcept {
  if (!segmentName) return nullptr;
  try {
    std::optional<std::string> previous;
    if (previousSegmentName) previous.emplace(*previousSegmentName);
    return make(std::string(*segmentName), std::move(previous), mode, deviceRole, transportType);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

uint32_t CallSegment::RTPeriod() const noexcept {
  return aggregation::statisticsPeriod(interval_, frequency_);
}

void CallSegment::merge(const std::shared_ptr<CallSegment>& other) noexcept {
  if (!other) return;
  const CallSegment& o = *other;
  const HistogramField* fields = histogramFields();
  for (std::size_t i = 0; i < kHistogramCount; ++i) {
    // A histogram of another table is left out; merge reports that and changes nothing.
    (this->*fields[i].member)->merge(o.*fields[i].member);
  }

  totalVideoStallTime_ += o.totalVideoStallTime_;
  totalAudioStallTime_ += o.totalAudioStallTime_;
  totalNoRemotePacketsTime_ += o.totalNoRemotePacketsTime_;
  poorConnectionTotalLength_ += o.poorConnectionTotalLength_;

  maxVideoStallInterval_ = std::max(maxVideoStallInterval_, o.maxVideoStallInterval_);
  maxAudioStallInterval_ = std::max(maxAudioStallInterval_, o.maxAudioStallInterval_);
  maxNoRemotePacketsInterval_ =
      std::max(maxNoRemotePacketsInterval_, o.maxNoRemotePacketsInterval_);
  poorConnectionMaxLength_ = std::max(poorConnectionMaxLength_, o.poorConnectionMaxLength_);

  BBQueueTooLargeCount_ += o.BBQueueTooLargeCount_;
  BBRateTooLowCount_ += o.BBRateTooLowCount_;
  poorConnectionFrequency_ += o.poorConnectionFrequency_;

  audioFlushPacketCount_ += o.audioFlushPacketCount_;
  audioSentPacketCount_ += o.audioSentPacketCount_;
  videoFlushPacketCount_ += o.videoFlushPacketCount_;
  videoSentPacketCount_ += o.videoSentPacketCount_;

  duration_ = aggregation::wrappingAdd(duration_, o.duration_);
  adjustedDuration_ = aggregation::wrappingAdd(adjustedDuration_, o.adjustedDuration_);

  averageTargetBitrate_ += o.averageTargetBitrate_;
  averageSendBitrate_ += o.averageSendBitrate_;
  averageReceiveBitrate_ += o.averageReceiveBitrate_;
  averageAudioErasuresRate_ += o.averageAudioErasuresRate_;
}

}  // namespace tamsel
