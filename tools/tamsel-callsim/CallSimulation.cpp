#include "CallSimulation.h"

#include <tamsel/aggregation/KxAggregator.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace tamsel::callsim {
namespace {

// Categories and types of the messages the aggregator consumes.
constexpr uint16_t kVideoPaused = 8, kVideoPausedType = 4;
constexpr uint16_t kModeRoleTransport = 29;
constexpr uint16_t kVideoProperties = 30;
constexpr uint16_t kRealTimeStats = 33;
constexpr uint16_t kCallEndError = 39, kCallEndErrorType = 1;
constexpr uint16_t kConnectionEstablished = 51;
constexpr uint16_t kDuplication = 55, kDuplicationOn = 0;

class CollectingDelegate : public KxAggregatorDelegate {
 public:
  void report(PropertyDictionaryRef segmentReport) override {
    if (!segmentReport || segmentReport->empty()) return;  // as an agent drops them
    const std::lock_guard lock(mutex_);
    reports_.push_back(std::move(segmentReport));
  }
  std::vector<PropertyDictionaryRef> take() {
    const std::lock_guard lock(mutex_);
    return std::move(reports_);
  }

 private:
  std::mutex mutex_;
  std::vector<PropertyDictionaryRef> reports_;
};

// The network as the call sees it during one statistics period.
struct Conditions {
  double rttMs;
  double lossPercent;
  double targetKbps;
  double frameRate;
  double qualityScore;
  double videoStallSeconds;
  double audioStallSeconds;
  double noPacketSeconds;
  double erasureRate;
  uint32_t flushedVideo;
  uint32_t flushedAudio;
  uint32_t bufferEvents;
};

// The call's script: which stretch of time has which network, and what happens when.
class CallScript {
 public:
  explicit CallScript(const CallSimulationOptions& options, uint32_t period)
      : callSeconds_(options.callSeconds), random_(options.seed) {
    handoverSecond_ = callSeconds_ * 5 / 12;      // 150 s of a 6-minute call
    duplicationSecond_ = callSeconds_ * 2 / 3;    // 240 s
    congestionStart_ = callSeconds_ / 4;          // 90 s: a degraded run on Wi-Fi
    congestionEnd_ = congestionStart_ + 4 * period;
    fadeStart_ = duplicationSecond_ + 4 * period;  // a short degraded run on LTE
    fadeEnd_ = fadeStart_ + 2 * period;
  }

  uint32_t handoverSecond() const { return handoverSecond_; }
  uint32_t duplicationSecond() const { return duplicationSecond_; }
  bool onLTE(uint32_t second) const { return second >= handoverSecond_; }
  bool degraded(uint32_t second) const {
    return (second >= congestionStart_ && second < congestionEnd_) ||
           (second >= fadeStart_ && second < fadeEnd_);
  }
  uint32_t videoWidth(uint32_t second) const { return onLTE(second) ? 960 : 1280; }

  Conditions conditionsAt(uint32_t second, uint32_t period) {
    const bool lte = onLTE(second);
    const bool bad = degraded(second);
    // The new radio settles during the segment's first used period (its very first one only
    // counts in its length).
    const bool settling = second >= handoverSecond_ + period && second < handoverSecond_ + 2 * period;
    Conditions c{};
    c.rttMs = around(lte ? 70 : 35, lte ? 15 : 8);
    c.lossPercent = std::max(0.0, around(lte ? 0.8 : 0.2, 0.2));
    c.targetKbps = around(lte ? 1200 : 2200, 80);
    c.frameRate = around(29.5, 0.4);
    c.qualityScore = around(lte ? 84 : 92, 2);
    c.erasureRate = std::max(0.0, around(0.002, 0.001));
    c.flushedVideo = pick(0, 2);
    c.flushedAudio = pick(0, 1);
    if (bad) {
      c.rttMs = around(320, 60);
      c.lossPercent = around(4.5, 1);
      c.targetKbps = around(600, 50);
      c.frameRate = around(12, 2);
      c.qualityScore = around(58, 4);
      c.videoStallSeconds = around(2.0, 0.6);
      c.audioStallSeconds = around(0.6, 0.2);
      c.noPacketSeconds = around(0.8, 0.3);
      c.erasureRate = around(0.08, 0.02);
      c.flushedVideo = pick(20, 60);
      c.flushedAudio = pick(4, 10);
      c.bufferEvents = pick(1, 3);
    }
    if (settling) {
      c.noPacketSeconds = 2.0;
      c.videoStallSeconds = 1.2;
      c.audioStallSeconds = 0.4;
    }
    return c;
  }

 private:
  double around(double mean, double spread) {
    return std::normal_distribution<double>(mean, spread)(random_);
  }
  uint32_t pick(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random_);
  }

  uint32_t callSeconds_;
  std::mt19937 random_;
  uint32_t handoverSecond_ = 0;
  uint32_t duplicationSecond_ = 0;
  uint32_t congestionStart_ = 0;
  uint32_t congestionEnd_ = 0;
  uint32_t fadeStart_ = 0;
  uint32_t fadeEnd_ = 0;
};

uint32_t rounded(double value) {
  return value <= 0 ? 0u : static_cast<uint32_t>(std::lround(value));
}

// What a sender counts from the start of the call (the packet counters are 32-bit and wrap).
struct SenderCounters {
  uint32_t videoPacketsSent = 0;
  uint32_t audioPacketsSent = 0;
  double audioStallSeconds = 0;
};

PropertyDictionaryRef statisticsPayload(const Conditions& c, uint32_t period,
                                        SenderCounters& counters) {
  const double videoKbps = c.targetKbps * 0.92;
  const double audioKbps = 32;
  // About 1200-byte video packets and 50 audio packets a second.
  counters.videoPacketsSent += rounded(videoKbps * period / 9.6);
  counters.audioPacketsSent += 50 * period;
  counters.audioStallSeconds += c.audioStallSeconds;
  const double jitterBufferMs = std::max(20.0, c.rttMs * 0.4);
  return PropertyDictionary::make({
      {"RTT", PropertyValue::u32(rounded(c.rttMs))},
      {"AJQS", PropertyValue::u32(rounded(jitterBufferMs))},
      {"PLR", PropertyValue::u32(rounded(c.lossPercent * 100))},
      {"TTxR", PropertyValue::u32(rounded(c.targetKbps))},
      {"NJB", PropertyValue::u32(rounded(jitterBufferMs * 1.5))},
      {"VJ", PropertyValue::u32(rounded(c.rttMs * 0.3))},
      {"ARFr", PropertyValue::f64(c.frameRate)},
      {"VQS", PropertyValue::u32(rounded(c.qualityScore))},
      {"VTxR", PropertyValue::u32(rounded(videoKbps))},
      {"VST", PropertyValue::f64(std::max(0.0, c.videoStallSeconds))},
      {"APT", PropertyValue::f64(counters.audioStallSeconds)},
      {"NPT", PropertyValue::f64(std::max(0.0, c.noPacketSeconds))},
      {"VPS", PropertyValue::u32(counters.videoPacketsSent)},
      {"APS", PropertyValue::u32(counters.audioPacketsSent)},
      {"VPF", PropertyValue::u32(c.flushedVideo)},
      {"APF", PropertyValue::u32(c.flushedAudio)},
      {"VFL", PropertyValue::u32(c.bufferEvents)},
      {"AFL", PropertyValue::u32(c.bufferEvents / 2)},
      {"ATxR", PropertyValue::u32(rounded(audioKbps))},
      {"ARxR", PropertyValue::u32(rounded(audioKbps))},
      {"VRxR", PropertyValue::u32(rounded(videoKbps * 0.85))},
      {"FrameErasureRate", PropertyValue::f32(static_cast<float>(c.erasureRate))},
  });
}

PropertyDictionaryRef connection(const char* local, const char* remote) {
  return PropertyDictionary::make({{"ConnectionType", PropertyValue::string("p2p")},
                                   {"LocalInterfaceType", PropertyValue::string(local)},
                                   {"RemoteInterfaceType", PropertyValue::string(remote)}});
}

PropertyDictionaryRef width(uint32_t pixels) {
  return PropertyDictionary::make({{"Width", PropertyValue::i32(static_cast<int32_t>(pixels))}});
}

PropertyDictionaryRef degradedFlag(bool degraded) {
  return PropertyDictionary::make({{"Degr", PropertyValue::boolean(degraded)}});
}

}  // namespace

CallSimulationResult simulateVideoCall(const CallSimulationOptions& options) {
  auto delegate = std::make_shared<CollectingDelegate>();
  auto aggregator = KxAggregator::initWithDelegate(delegate);
  CallSimulationResult result;
  if (!aggregator) return result;
  const uint32_t period = std::max(1u, aggregator->RTPeriod());
  result.statisticsPeriod = period;
  CallScript script(options, period);
  SenderCounters counters;
  const auto send = [&](uint16_t category, uint16_t type, PropertyDictionaryRef payload) {
    aggregator->processEventWithCategory_type_payload(category, type, std::move(payload));
  };
  const auto note = [&](uint32_t second, std::string text) {
    result.events.push_back({second, std::move(text)});
  };

  // Mode 1, device role 0, transport 2, reported before the connection.
  send(kModeRoleTransport, 1,
       PropertyDictionary::make({{"DeviceRole", PropertyValue::i32(0)},
                                 {"TransportType", PropertyValue::i32(2)}}));
  send(kConnectionEstablished, 0, connection("NonCellular", "NonCellular"));
  note(0, "connected peer to peer, both sides on non-cellular networks");
  send(kVideoProperties, 0, width(script.videoWidth(0)));
  note(0, "video width " + std::to_string(script.videoWidth(0)));

  bool degraded = false;
  for (uint32_t second = period; second <= options.callSeconds; second += period) {
    const uint32_t periodStart = second - period;
    const auto happensNow = [&](uint32_t at) { return at >= periodStart && at < second; };
    if (happensNow(script.handoverSecond())) {
      const uint32_t at = script.handoverSecond();
      send(kConnectionEstablished, 0, connection("LTE", "NonCellular"));
      note(at, "handover: the local side moves to LTE");
      send(kVideoProperties, 0, width(script.videoWidth(at)));
      note(at, "video width " + std::to_string(script.videoWidth(at)));
    }
    if (happensNow(script.duplicationSecond())) {
      send(kDuplication, kDuplicationOn, nullptr);
      note(script.duplicationSecond(), "duplication switched on");
    }
    if (script.degraded(periodStart) != degraded) {
      degraded = !degraded;
      send(kVideoPaused, kVideoPausedType, degradedFlag(degraded));
      note(periodStart, degraded ? "video degraded" : "video recovered");
    }
    send(kRealTimeStats, 0,
         statisticsPayload(script.conditionsAt(periodStart, period), period, counters));
    ++result.statisticsMessages;
  }

  send(kCallEndError, kCallEndErrorType,
       PropertyDictionary::make({{"CallEndError", PropertyValue::i32(0)},
                                 {"Term", PropertyValue::i32(3)}}));
  note(options.callSeconds, "call ended by the remote side (reason 3)");

  // The end of a call, as the owning agent runs it.
  aggregator->flushCurrentSegment();
  auto lastSegment = aggregator->aggregatedSegmentReport();
  result.callReport = aggregator->aggregatedCallReport();
  result.segmentReports = delegate->take();
  if (lastSegment) result.segmentReports.push_back(std::move(lastSegment));
  return result;
}

}  // namespace tamsel::callsim
