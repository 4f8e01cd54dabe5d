#include "CallScript.h"

#include <algorithm>
#include <cmath>

namespace tamsel::callsim {
namespace {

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

uint32_t rounded(double value) { return value <= 0 ? 0u : static_cast<uint32_t>(std::lround(value)); }

}  // namespace

CallScript::CallScript(uint32_t callSeconds, uint32_t period, uint32_t seed)
    : callSeconds_(callSeconds),
      period_(period),
      random_(seed),
      handoverSecond_(callSeconds * 5 / 12 / period * period),   // 150 s of a 6-minute call
      duplicationSecond_(callSeconds * 2 / 3 / period * period),  // 240 s
      congestionStart_(callSeconds / 4 / period * period),        // 90 s: a degraded run on Wi-Fi
      congestionEnd_(congestionStart_ + 4 * period),
      fadeStart_(duplicationSecond_ + 4 * period),  // a short degraded run on LTE
      fadeEnd_(fadeStart_ + 2 * period) {}

bool CallScript::degraded(uint32_t second) const {
  return (second >= congestionStart_ && second < congestionEnd_) || (second >= fadeStart_ && second < fadeEnd_);
}

PropertyDictionaryRef CallScript::statisticsFrom(uint32_t second, SenderCounters& counters) {
  const bool lte = onLTE(second);
  // The new radio settles during the segment's first used period (its very first one only
  // counts in its length).
  const bool settling = second >= handoverSecond_ + period_ && second < handoverSecond_ + 2 * period_;
  Conditions c{};
  c.rttMs = around(lte ? 70 : 35, lte ? 15 : 8);
  c.lossPercent = std::max(0.0, around(lte ? 0.8 : 0.2, 0.2));
  c.targetKbps = around(lte ? 1200 : 2200, 80);
  c.frameRate = around(29.5, 0.4);
  c.qualityScore = around(lte ? 84 : 92, 2);
  c.erasureRate = std::max(0.0, around(0.002, 0.001));
  c.flushedVideo = pick(0, 2);
  c.flushedAudio = pick(0, 1);
  if (degraded(second)) {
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

  const double videoKbps = c.targetKbps * 0.92;
  const double audioKbps = 32;
  // About 1200-byte video packets and 50 audio packets a second.
  counters.videoPacketsSent += rounded(videoKbps * period_ / 9.6);
  counters.audioPacketsSent += 50 * period_;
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

}  // namespace tamsel::callsim
