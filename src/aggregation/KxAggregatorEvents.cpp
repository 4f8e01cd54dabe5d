// The messages an aggregator consumes and what each does to its state and current segment.
#include <tamsel/aggregation/KxAggregator.h>

#include "aggregation/AggregatorTrace.h"
#include "aggregation/PayloadValues.h"
#include "aggregation/RealTimeStats.h"
#include "aggregation/StateInbox.h"
#include "aggregation/WrappingCount.h"
#include "common/Truncation.h"

#include <algorithm>

namespace tamsel {

using aggregation::StateEvent;

namespace {

// Categories and types of the consumed messages.
constexpr uint16_t kCategoryVideoPaused = 8;
constexpr uint16_t kTypeVideoPaused = 4;
constexpr uint16_t kCategoryModeRoleTransport = 29;
constexpr uint16_t kCategoryVideoProperties = 30;
constexpr uint16_t kTypeVideoProperties = 0;
constexpr uint16_t kCategoryRealTimeStats = 33;
constexpr uint16_t kCategoryCallEndError = 39;
constexpr uint16_t kTypeCallEndError = 1;
constexpr uint16_t kCategoryConnectionEstablishment = 51;
constexpr uint16_t kTypeConnectionEstablishment = 0;
constexpr uint16_t kCategoryDuplication = 55;
constexpr uint16_t kTypeDuplicationOn = 0;

const char* textOrNull(const std::optional<std::string>& text) noexcept {
  return text ? text->c_str() : "(null)";
}

}  // namespace

void KxAggregator::processEventWithCategory_type_payload(uint16_t category, uint16_t type,
                                                         PropertyDictionaryRef payload) noexcept {
  using namespace aggregation;
  switch (category) {
    case kCategoryVideoPaused:
      if (type == kTypeVideoPaused && payload) updatePauseVideo(std::move(payload));
      break;
    case kCategoryModeRoleTransport:
      updateRoleModeTransport_deviceRole_transportType(
          type, static_cast<uint16_t>(integerLow32(payload.get(), "DeviceRole")),
          static_cast<uint16_t>(integerLow32(payload.get(), "TransportType")));
      break;
    case kCategoryVideoProperties:
      if (type == kTypeVideoProperties) updateVideoResolution(std::move(payload));
      break;
    case kCategoryRealTimeStats:
      updateRTStats(std::move(payload));
      break;
    case kCategoryCallEndError:
      if (type == kTypeCallEndError && payload) updateErrorCode(std::move(payload));
      break;
    case kCategoryConnectionEstablishment:
      if (type == kTypeConnectionEstablishment) processConnectionChange(payload.get());
      break;
    case kCategoryDuplication:
      processDuplicationChange(type);
      break;
    default:
      break;
  }
}

// --- Calling thread ---

void KxAggregator::processConnectionChange(const PropertyDictionary* payload) noexcept {
  using aggregation::textOf;
  const std::lock_guard lock(connectionMutex_);
  // All three are always updated, whichever changed.
  const bool connectionChanged =
      didUpdateStringFrom_toString(&connectionType_, textOf(payload, "ConnectionType"));
  const bool localChanged =
      didUpdateStringFrom_toString(&localInterfaceType_, textOf(payload, "LocalInterfaceType"));
  const bool remoteChanged =
      didUpdateStringFrom_toString(&remoteInterfaceType_, textOf(payload, "RemoteInterfaceType"));
  if (!connectionChanged && !localChanged && !remoteChanged) return;
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Connection established and connection/interface type changed: "
      "connectionType=%s, isLocalCell=%s, isRemoteCell=%s",
      textOrNull(connectionType_), textOrNull(localInterfaceType_),
      textOrNull(remoteInterfaceType_));
  startNewSegmentLocked();
}

void KxAggregator::processDuplicationChange(uint16_t type) noexcept {
  const std::lock_guard lock(connectionMutex_);
  const bool enabled = type == kTypeDuplicationOn;
  if (!changeDuplicationLocked(enabled)) return;
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: Duplication changed to %s",
                          enabled ? "started" : "stopped");
  startNewSegmentLocked();
}

void KxAggregator::updateRTStats(PropertyDictionaryRef payload) noexcept {
  post({.kind = StateEvent::Kind::RealTimeStats, .payload = std::move(payload)});
}

void KxAggregator::updateVideoResolution(PropertyDictionaryRef payload) noexcept {
  post({.kind = StateEvent::Kind::VideoResolution, .payload = std::move(payload)});
}

void KxAggregator::updatePauseVideo(PropertyDictionaryRef payload) noexcept {
  post({.kind = StateEvent::Kind::PauseVideo, .payload = std::move(payload)});
}

void KxAggregator::updateRoleModeTransport_deviceRole_transportType(
    uint16_t mode, uint16_t deviceRole, uint16_t transportType) noexcept {
  post({.kind = StateEvent::Kind::RoleModeTransport,
        .mode = mode,
        .deviceRole = deviceRole,
        .transportType = transportType});
}

void KxAggregator::updateErrorCode(PropertyDictionaryRef payload) noexcept {
  post({.kind = StateEvent::Kind::ErrorCode, .payload = std::move(payload)});
}

// --- State queue ---

void KxAggregator::runRTStats(const PropertyDictionary* payload) {
  CallSegment* segment = currentSegment_.get();
  if (!segment || segment->duration() <= 0) {
    // A segment's first message, and every message before the first segment, is counted only.
    TAMSEL_AGGREGATOR_TRACE("KxAggregator: Ignoring first event(s) for segment %s",
                            textOrNull(currentSegmentKey_));
  } else {
    applyRealTimeStats(*segment, aggregation::readRealTimeStats(payload));
  }
  callTotalDurationTicks_ = aggregation::wrappingAdd(callTotalDurationTicks_, 1);
  if (segment) segment->setDuration(aggregation::wrappingAdd(segment->duration(), 1));
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Current segment after RT event {%s}, total duration is %d, segment "
      "duration is %d",
      segment ? currentSegmentLabel_.c_str() : "(null)", callTotalDurationTicks_,
      currentSegmentDuration());
}

void KxAggregator::applyRealTimeStats(CallSegment& s, const aggregation::RealTimeStats& rt) {
  const double period = RTPeriod();
  // Stall and no-packet times are clamped above at the period; NaN is not below it either.
  const auto clamped = [period](double time) { return time < period ? time : period; };

  s.RTT()->addValue(rt.RTT);
  s.JBQSize()->addValue(rt.AJQS);
  s.latency()->addValue(rt.RTT / 2u + rt.AJQS + 25u);
  s.PLR()->addValue(rt.PLR);
  s.TBR()->addValue(rt.TTxR);
  s.setAverageTargetBitrate(s.averageTargetBitrate() + rt.TTxR);
  callAverageTargetBitrate_ += rt.TTxR;
  s.JBTarget()->addValue(rt.NJB);
  s.videoJitter()->addValue(rt.VJ);
  s.framerate()->addValue(truncatedLow32(rt.ARFr * 10));
  s.videoQualityScore()->addValue(rt.VQS);
  s.videoEncodingBitrate()->addValue(rt.VTxR);

  const double videoStall = clamped(rt.VST);
  s.setTotalVideoStallTime(s.totalVideoStallTime() + videoStall);
  callTotalVideoStallTime_ += videoStall;
  s.setMaxVideoStallInterval(std::max(s.maxVideoStallInterval(), videoStall));
  callMaxVideoStallInterval_ = std::max(callMaxVideoStallInterval_, videoStall);

  // "APT" is cumulative: this period's stall is its increase since the last used message.
  const double audioStall = clamped(rt.APT - lastReportedAudioStallTime_);
  lastReportedAudioStallTime_ = rt.APT;
  s.setTotalAudioStallTime(s.totalAudioStallTime() + audioStall);
  callTotalAudioStallTime_ += audioStall;
  s.setMaxAudioStallInterval(std::max(s.maxAudioStallInterval(), audioStall));
  callMaxAudioStallInterval_ = std::max(callMaxAudioStallInterval_, audioStall);

  const double noPackets = clamped(rt.NPT);
  s.setTotalNoRemotePacketsTime(s.totalNoRemotePacketsTime() + noPackets);
  s.setMaxNoRemotePacketsInterval(std::max(s.maxNoRemotePacketsInterval(), noPackets));

  // The sent counters are 32-bit and wrap; their increase is taken modulo 2^32.
  const uint32_t videoSent = rt.VPS - static_cast<uint32_t>(lastReportedVideoPacketSent_);
  s.setVideoSentPacketCount(s.videoSentPacketCount() + videoSent);
  lastReportedVideoPacketSent_ = rt.VPS;
  const uint32_t audioSent = rt.APS - static_cast<uint32_t>(lastReportedAudioPacketSent_);
  s.setAudioSentPacketCount(s.audioSentPacketCount() + audioSent);
  lastReportedAudioPacketSent_ = rt.APS;
  s.setVideoFlushPacketCount(s.videoFlushPacketCount() + std::min(rt.VPF, videoSent));
  s.setAudioFlushPacketCount(s.audioFlushPacketCount() + std::min(rt.APF, audioSent));

  s.setBBQueueTooLargeCount(s.BBQueueTooLargeCount() + rt.VFL);
  s.setBBRateTooLowCount(s.BBRateTooLowCount() + rt.AFL);

  const uint32_t sendBitrate = rt.ATxR + rt.VTxR;
  s.SBR()->addValue(sendBitrate);
  s.setAverageSendBitrate(s.averageSendBitrate() + sendBitrate);
  callAverageSendBitrate_ += sendBitrate;
  const uint32_t receiveBitrate = rt.ARxR + rt.VRxR;
  s.RBR()->addValue(receiveBitrate);
  s.setAverageReceiveBitrate(s.averageReceiveBitrate() + receiveBitrate);
  callAverageReceiveBitrate_ += receiveBitrate;

  s.videoResolution()->addValue(currentWidth_);

  // The product is taken in single precision, as the rate is.
  const float erasureProduct = rt.FrameErasureRate * 10000.0f;
  const uint32_t erasures = truncatedLow32(static_cast<double>(erasureProduct));
  s.audioErasures()->addValue(erasures);
  s.setAverageAudioErasuresRate(s.averageAudioErasuresRate() + erasures);
  callAverageAudioErasuresRate_ += erasures;

  updateDegradedVideoRun(s);

  callAggregatedDurationTicks_ = aggregation::wrappingAdd(callAggregatedDurationTicks_, 1);
  s.setAdjustedDuration(aggregation::wrappingAdd(s.adjustedDuration(), 1));
}

// One used tick of the degraded-video run accounting: a run's length is sampled when it ends,
// every other tick samples 0.
void KxAggregator::updateDegradedVideoRun(CallSegment& s) {
  if (degradedVideo_) {
    if (degradedVideoCounter_ == 0) {
      s.setPoorConnectionFrequency(s.poorConnectionFrequency() + 1);
      ++callPoorConnectionFrequency_;
    }
    ++degradedVideoCounter_;
    s.setPoorConnectionTotalLength(s.poorConnectionTotalLength() + 1.0);
    callPoorConnectionTotalLength_ += 1.0;
    s.poorConnection()->addValue(0);
  } else {
    s.poorConnection()->addValue(degradedVideoCounter_);
    const double runLength = degradedVideoCounter_;
    s.setPoorConnectionMaxLength(std::max(s.poorConnectionMaxLength(), runLength));
    callPoorConnectionMaxLength_ = std::max(callPoorConnectionMaxLength_, runLength);
    degradedVideoCounter_ = 0;
  }
}

void KxAggregator::runVideoResolution(const PropertyDictionary* payload) {
  currentWidth_ = aggregation::integerLow32(payload, "Width");
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Current width has been updated to %d, total duration is %d, segment "
      "duration is %d",
      static_cast<int>(currentWidth_), callTotalDurationTicks_, currentSegmentDuration());
}

void KxAggregator::runPauseVideo(const PropertyDictionary* payload) {
  degradedVideo_ = aggregation::boolOf(payload, "Degr");
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Video degraded state has been updated to %d, total duration is %d, segment "
      "duration is %d",
      degradedVideo_ ? 1 : 0, callTotalDurationTicks_, currentSegmentDuration());
}

void KxAggregator::runRoleModeTransport(uint16_t mode, uint16_t deviceRole,
                                        uint16_t transportType) {
  callMode_ = mode;
  callDeviceRole_ = deviceRole;
  callTransportType_ = transportType;
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: Current call has mode=%d, role=%d, transport=%d",
                          static_cast<int>(callMode_), static_cast<int>(callDeviceRole_),
                          static_cast<int>(callTransportType_));
}

void KxAggregator::runErrorCode(const PropertyDictionary* payload) {
  callErrorCode_ = aggregation::integerLow32(payload, "CallEndError");
  callDetailedErrorCode_ = aggregation::integerLow32(payload, "Term");
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: Call termination reason is %d",
                          static_cast<int>(callDetailedErrorCode_));
}

}  // namespace tamsel
