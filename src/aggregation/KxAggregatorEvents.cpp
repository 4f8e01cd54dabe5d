// The messages an aggregator consumes and what each does to its state and current segment.
#include <tamsel/aggregation/KxAggregator.h>

#include "aggregation/AggregatorTrace.h"
#include "aggregation/PayloadValues.h"
#include "aggregation/RealTimeStats.h"
#include "aggregation/KxAggregatorState.h"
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
  const std::lock_guard lock(state_->connectionMutex_);
  // All three are always updated, whichever changed.
  const bool connectionChanged =
      didUpdateStringFrom_toString(&state_->connectionType_, textOf(payload, "ConnectionType"));
  const bool localChanged =
      didUpdateStringFrom_toString(&state_->localInterfaceType_, textOf(payload, "LocalInterfaceType"));
  const bool remoteChanged =
      didUpdateStringFrom_toString(&state_->remoteInterfaceType_, textOf(payload, "RemoteInterfaceType"));
  if (!connectionChanged && !localChanged && !remoteChanged) return;
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Connection established and connection/interface type changed: "
      "connectionType=%s, isLocalCell=%s, isRemoteCell=%s",
      textOrNull(state_->connectionType_), textOrNull(state_->localInterfaceType_),
      textOrNull(state_->remoteInterfaceType_));
  startNewSegmentLocked();
}

void KxAggregator::processDuplicationChange(uint16_t type) noexcept {
  const std::lock_guard lock(state_->connectionMutex_);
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
  CallSegment* segment = state_->currentSegment_.get();
  if (!segment || segment->duration() <= 0) {
    // A segment's first message, and every message before the first segment, is counted only.
    TAMSEL_AGGREGATOR_TRACE("KxAggregator: Ignoring first event(s) for segment %s",
                            textOrNull(state_->currentSegmentKey_));
  } else {
    applyRealTimeStats(*segment, aggregation::readRealTimeStats(payload));
  }
  state_->callTotalDurationTicks_ = aggregation::wrappingAdd(state_->callTotalDurationTicks_, 1);
  if (segment) segment->setDuration(aggregation::wrappingAdd(segment->duration(), 1));
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Current segment after RT event {%s}, total duration is %d, segment "
      "duration is %d",
      segment ? state_->currentSegmentLabel_.c_str() : "(null)", state_->callTotalDurationTicks_,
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
  state_->callAverageTargetBitrate_ += rt.TTxR;
  s.JBTarget()->addValue(rt.NJB);
  s.videoJitter()->addValue(rt.VJ);
  s.framerate()->addValue(truncatedLow32(rt.ARFr * 10));
  s.videoQualityScore()->addValue(rt.VQS);
  s.videoEncodingBitrate()->addValue(rt.VTxR);

  const double videoStall = clamped(rt.VST);
  s.setTotalVideoStallTime(s.totalVideoStallTime() + videoStall);
  state_->callTotalVideoStallTime_ += videoStall;
  s.setMaxVideoStallInterval(std::max(s.maxVideoStallInterval(), videoStall));
  state_->callMaxVideoStallInterval_ = std::max(state_->callMaxVideoStallInterval_, videoStall);

  // "APT" is cumulative: this period's stall is its increase since the last used message.
  const double audioStall = clamped(rt.APT - state_->lastReportedAudioStallTime_);
  state_->lastReportedAudioStallTime_ = rt.APT;
  s.setTotalAudioStallTime(s.totalAudioStallTime() + audioStall);
  state_->callTotalAudioStallTime_ += audioStall;
  s.setMaxAudioStallInterval(std::max(s.maxAudioStallInterval(), audioStall));
  state_->callMaxAudioStallInterval_ = std::max(state_->callMaxAudioStallInterval_, audioStall);

  const double noPackets = clamped(rt.NPT);
  s.setTotalNoRemotePacketsTime(s.totalNoRemotePacketsTime() + noPackets);
  s.setMaxNoRemotePacketsInterval(std::max(s.maxNoRemotePacketsInterval(), noPackets));

  // The sent counters are 32-bit and wrap; their increase is taken modulo 2^32.
  const uint32_t videoSent = rt.VPS - static_cast<uint32_t>(state_->lastReportedVideoPacketSent_);
  s.setVideoSentPacketCount(s.videoSentPacketCount() + videoSent);
  state_->lastReportedVideoPacketSent_ = rt.VPS;
  const uint32_t audioSent = rt.APS - static_cast<uint32_t>(state_->lastReportedAudioPacketSent_);
  s.setAudioSentPacketCount(s.audioSentPacketCount() + audioSent);
  state_->lastReportedAudioPacketSent_ = rt.APS;
  s.setVideoFlushPacketCount(s.videoFlushPacketCount() + std::min(rt.VPF, videoSent));
  s.setAudioFlushPacketCount(s.audioFlushPacketCount() + std::min(rt.APF, audioSent));

  s.setBBQueueTooLargeCount(s.BBQueueTooLargeCount() + rt.VFL);
  s.setBBRateTooLowCount(s.BBRateTooLowCount() + rt.AFL);

  const uint32_t sendBitrate = rt.ATxR + rt.VTxR;
  s.SBR()->addValue(sendBitrate);
  s.setAverageSendBitrate(s.averageSendBitrate() + sendBitrate);
  state_->callAverageSendBitrate_ += sendBitrate;
  const uint32_t receiveBitrate = rt.ARxR + rt.VRxR;
  s.RBR()->addValue(receiveBitrate);
  s.setAverageReceiveBitrate(s.averageReceiveBitrate() + receiveBitrate);
  state_->callAverageReceiveBitrate_ += receiveBitrate;

  s.videoResolution()->addValue(state_->currentWidth_);

  // The product is taken in single precision, as the rate is.
  const float erasureProduct = rt.FrameErasureRate * 10000.0f;
  const uint32_t erasures = truncatedLow32(static_cast<double>(erasureProduct));
  s.audioErasures()->addValue(erasures);
  s.setAverageAudioErasuresRate(s.averageAudioErasuresRate() + erasures);
  state_->callAverageAudioErasuresRate_ += erasures;

  updateDegradedVideoRun(s);

  state_->callAggregatedDurationTicks_ = aggregation::wrappingAdd(state_->callAggregatedDurationTicks_, 1);
  s.setAdjustedDuration(aggregation::wrappingAdd(s.adjustedDuration(), 1));
}

// One used tick of the degraded-video run accounting: a run's length is sampled when it ends,
// every other tick samples 0.
void KxAggregator::updateDegradedVideoRun(CallSegment& s) {
  if (state_->degradedVideo_) {
    if (state_->degradedVideoCounter_ == 0) {
      s.setPoorConnectionFrequency(s.poorConnectionFrequency() + 1);
      ++state_->callPoorConnectionFrequency_;
    }
    ++state_->degradedVideoCounter_;
    s.setPoorConnectionTotalLength(s.poorConnectionTotalLength() + 1.0);
    state_->callPoorConnectionTotalLength_ += 1.0;
    s.poorConnection()->addValue(0);
  } else {
    s.poorConnection()->addValue(state_->degradedVideoCounter_);
    const double runLength = state_->degradedVideoCounter_;
    s.setPoorConnectionMaxLength(std::max(s.poorConnectionMaxLength(), runLength));
    state_->callPoorConnectionMaxLength_ = std::max(state_->callPoorConnectionMaxLength_, runLength);
    state_->degradedVideoCounter_ = 0;
  }
}

void KxAggregator::runVideoResolution(const PropertyDictionary* payload) {
  state_->currentWidth_ = aggregation::integerLow32(payload, "Width");
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Current width has been updated to %d, total duration is %d, segment "
      "duration is %d",
      static_cast<int>(state_->currentWidth_), state_->callTotalDurationTicks_, currentSegmentDuration());
}

void KxAggregator::runPauseVideo(const PropertyDictionary* payload) {
  state_->degradedVideo_ = aggregation::boolOf(payload, "Degr");
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Video degraded state has been updated to %d, total duration is %d, segment "
      "duration is %d",
      state_->degradedVideo_ ? 1 : 0, state_->callTotalDurationTicks_, currentSegmentDuration());
}

void KxAggregator::runRoleModeTransport(uint16_t mode, uint16_t deviceRole,
                                        uint16_t transportType) {
  state_->callMode_ = mode;
  state_->callDeviceRole_ = deviceRole;
  state_->callTransportType_ = transportType;
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: Current call has mode=%d, role=%d, transport=%d",
                          static_cast<int>(state_->callMode_), static_cast<int>(state_->callDeviceRole_),
                          static_cast<int>(state_->callTransportType_));
}

void KxAggregator::runErrorCode(const PropertyDictionary* payload) {
  state_->callErrorCode_ = aggregation::integerLow32(payload, "CallEndError");
  state_->callDetailedErrorCode_ = aggregation::integerLow32(payload, "Term");
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: Call termination reason is %d",
                          static_cast<int>(state_->callDetailedErrorCode_));
}

}  // namespace tamsel
