// The statistics of one segment of a video call: a stretch during which the local and remote
// interface types, the connection type and duplication stayed the same.
//
// A segment grows one tick per real-time statistics message; its report (segmentReport) is a
// flat dictionary of 39 entries. A client may rebuild a segment from a report and fold segments
// into one another.
//
// Thread safety: a segment has no lock; its owner serialises every access (an aggregator does all
// of it on its state queue). Nothing here throws or traces.
#ifndef TAMSEL_AGGREGATION_CALLSEGMENT_H
#define TAMSEL_AGGREGATION_CALLSEGMENT_H

#include <tamsel/aggregation/KxHistogram.h>
#include <tamsel/common/Export.h>
#include <tamsel/common/PropertyValue.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

class TAMSEL_EXPORT CallSegment {
 public:
  using HistogramRef = std::shared_ptr<KxHistogram>;

  // A new empty segment named segmentName, or null when segmentName is absent (or memory is
  // exhausted). The reporting interval and frequency are read once, now, from
  // reportingGetDefaults (a few small file reads); a 0 from it gives 1 and 5.
  static std::shared_ptr<CallSegment>
  initWithSegmentName_previousSegmentName_mode_deviceRole_transportType(
      std::optional<std::string_view> segmentName,
      std::optional<std::string_view> previousSegmentName, uint16_t mode, uint16_t deviceRole,
      uint16_t transportType) noexcept;

  // A segment rebuilt from a segment report, or null when the report is null or has no text
  // "CONFIG". Numbers are read as signed 32-bit integers: an absent entry or one of another kind
  // (array, dictionary) reads as 0, a floating-point entry is truncated toward zero, a text entry
  // gives its leading decimal integer; only the low 32 bits of any of them are kept. A histogram
  // entry that is not a text of the right piece count leaves its histogram empty. The
  // poor-connection figures and the four sums are not read and stay 0. The reporting defaults are
  // read as in creation.
  static std::shared_ptr<CallSegment> initWithDictionary(
      const PropertyDictionaryRef& report) noexcept;

  // Folds other's statistics into this one (histograms and sums added, maxima kept, integer
  // counts added with wrapping); names, mode, role, transport, interval and frequency stay.
  // A null other changes nothing. No allocation.
  void merge(const std::shared_ptr<CallSegment>& other) noexcept;

  // interval x frequency, unsigned 32-bit (wrapping).
  uint32_t RTPeriod() const noexcept;

  // The 39-entry segment report, or null when duration is below 2 (or memory is exhausted).
  // Numbers are unsigned 32-bit: computed in double precision, truncated toward zero, low
  // 32 bits kept (NaN and infinities give 0).
  PropertyDictionaryRef segmentReport() const noexcept;

  // The histograms; samples are added through them.
  const HistogramRef& RTT() const noexcept { return RTT_; }
  const HistogramRef& JBQSize() const noexcept { return JBQSize_; }
  const HistogramRef& JBTarget() const noexcept { return JBTarget_; }
  const HistogramRef& PLR() const noexcept { return PLR_; }
  const HistogramRef& latency() const noexcept { return latency_; }
  const HistogramRef& TBR() const noexcept { return TBR_; }
  const HistogramRef& RBR() const noexcept { return RBR_; }
  const HistogramRef& SBR() const noexcept { return SBR_; }
  const HistogramRef& framerate() const noexcept { return framerate_; }
  const HistogramRef& audioErasures() const noexcept { return audioErasures_; }
  const HistogramRef& videoQualityScore() const noexcept { return videoQualityScore_; }
  const HistogramRef& poorConnection() const noexcept { return poorConnection_; }
  const HistogramRef& videoResolution() const noexcept { return videoResolution_; }
  const HistogramRef& videoEncodingBitrate() const noexcept { return videoEncodingBitrate_; }
  const HistogramRef& videoJitter() const noexcept { return videoJitter_; }

  const std::string& segmentName() const noexcept { return segmentName_; }
  const std::optional<std::string>& previousSegmentName() const noexcept {
    return previousSegmentName_;
  }
  uint32_t callMode() const noexcept { return callMode_; }
  uint32_t callDeviceRole() const noexcept { return callDeviceRole_; }
  uint32_t callTransportType() const noexcept { return callTransportType_; }
  int32_t interval() const noexcept { return interval_; }
  int32_t frequency() const noexcept { return frequency_; }

  // Ticks counted, and ticks whose statistics were used.
  int32_t duration() const noexcept { return duration_; }
  void setDuration(int32_t value) noexcept { duration_ = value; }
  int32_t adjustedDuration() const noexcept { return adjustedDuration_; }
  void setAdjustedDuration(int32_t value) noexcept { adjustedDuration_ = value; }

  // Stall and no-packet times, in the time unit of RTPeriod.
  double totalVideoStallTime() const noexcept { return totalVideoStallTime_; }
  void setTotalVideoStallTime(double value) noexcept { totalVideoStallTime_ = value; }
  double maxVideoStallInterval() const noexcept { return maxVideoStallInterval_; }
  void setMaxVideoStallInterval(double value) noexcept { maxVideoStallInterval_ = value; }
  double totalAudioStallTime() const noexcept { return totalAudioStallTime_; }
  void setTotalAudioStallTime(double value) noexcept { totalAudioStallTime_ = value; }
  double maxAudioStallInterval() const noexcept { return maxAudioStallInterval_; }
  void setMaxAudioStallInterval(double value) noexcept { maxAudioStallInterval_ = value; }
  double maxNoRemotePacketsInterval() const noexcept { return maxNoRemotePacketsInterval_; }
  void setMaxNoRemotePacketsInterval(double value) noexcept {
    maxNoRemotePacketsInterval_ = value;
  }
  double totalNoRemotePacketsTime() const noexcept { return totalNoRemotePacketsTime_; }
  void setTotalNoRemotePacketsTime(double value) noexcept { totalNoRemotePacketsTime_ = value; }

  // Degraded-video runs: ticks with degraded video, longest finished run (ticks), runs begun.
  double poorConnectionTotalLength() const noexcept { return poorConnectionTotalLength_; }
  void setPoorConnectionTotalLength(double value) noexcept { poorConnectionTotalLength_ = value; }
  double poorConnectionMaxLength() const noexcept { return poorConnectionMaxLength_; }
  void setPoorConnectionMaxLength(double value) noexcept { poorConnectionMaxLength_ = value; }
  uint32_t poorConnectionFrequency() const noexcept { return poorConnectionFrequency_; }
  void setPoorConnectionFrequency(uint32_t value) noexcept { poorConnectionFrequency_ = value; }

  // Sums over the used ticks; the report divides them by adjustedDuration.
  double averageTargetBitrate() const noexcept { return averageTargetBitrate_; }
  void setAverageTargetBitrate(double value) noexcept { averageTargetBitrate_ = value; }
  double averageSendBitrate() const noexcept { return averageSendBitrate_; }
  void setAverageSendBitrate(double value) noexcept { averageSendBitrate_ = value; }
  double averageReceiveBitrate() const noexcept { return averageReceiveBitrate_; }
  void setAverageReceiveBitrate(double value) noexcept { averageReceiveBitrate_ = value; }
  double averageAudioErasuresRate() const noexcept { return averageAudioErasuresRate_; }
  void setAverageAudioErasuresRate(double value) noexcept { averageAudioErasuresRate_ = value; }

  uint32_t BBQueueTooLargeCount() const noexcept { return BBQueueTooLargeCount_; }
  void setBBQueueTooLargeCount(uint32_t value) noexcept { BBQueueTooLargeCount_ = value; }
  uint32_t BBRateTooLowCount() const noexcept { return BBRateTooLowCount_; }
  void setBBRateTooLowCount(uint32_t value) noexcept { BBRateTooLowCount_ = value; }

  uint64_t audioFlushPacketCount() const noexcept { return audioFlushPacketCount_; }
  void setAudioFlushPacketCount(uint64_t value) noexcept { audioFlushPacketCount_ = value; }
  uint64_t audioSentPacketCount() const noexcept { return audioSentPacketCount_; }
  void setAudioSentPacketCount(uint64_t value) noexcept { audioSentPacketCount_ = value; }
  uint64_t videoFlushPacketCount() const noexcept { return videoFlushPacketCount_; }
  void setVideoFlushPacketCount(uint64_t value) noexcept { videoFlushPacketCount_ = value; }
  uint64_t videoSentPacketCount() const noexcept { return videoSentPacketCount_; }
  void setVideoSentPacketCount(uint64_t value) noexcept { videoSentPacketCount_ = value; }

  // Only the factories can make the key, so every segment comes from one of them.
  class ConstructionKey {
    friend class CallSegment;
    ConstructionKey() = default;
  };
  CallSegment(ConstructionKey, std::string segmentName,
              std::optional<std::string> previousSegmentName, uint32_t mode, uint32_t deviceRole,
              uint32_t transportType);

 private:
  // Report key, type and member of each histogram; kHistogramCount entries in report order.
  struct HistogramField;
  static constexpr std::size_t kHistogramCount = 15;
  static const HistogramField* histogramFields() noexcept;

  // Builds an empty segment; throws std::bad_alloc, which the factories turn into null.
  static std::shared_ptr<CallSegment> make(std::string segmentName,
                                           std::optional<std::string> previousSegmentName,
                                           uint32_t mode, uint32_t deviceRole,
                                           uint32_t transportType);
  void loadReport(const PropertyDictionary& report);
  PropertyDictionaryRef buildReport() const;

  HistogramRef RTT_;
  HistogramRef JBQSize_;
  HistogramRef JBTarget_;
  HistogramRef PLR_;
  HistogramRef latency_;
  HistogramRef TBR_;
  HistogramRef RBR_;
  HistogramRef SBR_;
  HistogramRef framerate_;
  HistogramRef audioErasures_;
  HistogramRef videoQualityScore_;
  HistogramRef poorConnection_;
  HistogramRef videoResolution_;
  HistogramRef videoEncodingBitrate_;
  HistogramRef videoJitter_;
  int32_t duration_ = 0;
  int32_t adjustedDuration_ = 0;
  double totalVideoStallTime_ = 0;
  double maxVideoStallInterval_ = 0;
  double totalAudioStallTime_ = 0;
  double maxAudioStallInterval_ = 0;
  double maxNoRemotePacketsInterval_ = 0;
  double totalNoRemotePacketsTime_ = 0;
  double poorConnectionTotalLength_ = 0;
  double poorConnectionMaxLength_ = 0;
  double averageTargetBitrate_ = 0;
  double averageSendBitrate_ = 0;
  double averageReceiveBitrate_ = 0;
  double averageAudioErasuresRate_ = 0;
  uint32_t poorConnectionFrequency_ = 0;
  uint32_t BBQueueTooLargeCount_ = 0;
  uint32_t BBRateTooLowCount_ = 0;
  uint64_t audioFlushPacketCount_ = 0;
  uint64_t audioSentPacketCount_ = 0;
  uint64_t videoFlushPacketCount_ = 0;
  uint64_t videoSentPacketCount_ = 0;
  uint32_t callMode_ = 0;
  uint32_t callDeviceRole_ = 0;
  uint32_t callTransportType_ = 0;
  // Fields of the exported segment that no operation sets or reads; they stay 0.
  [[maybe_unused]] uint32_t audioFlushPercent_ = 0;
  [[maybe_unused]] uint32_t videoFlushPercent_ = 0;
  int32_t interval_ = 0;
  int32_t frequency_ = 0;
  std::string segmentName_;
  std::optional<std::string> previousSegmentName_;
};

}  // namespace tamsel

#endif
