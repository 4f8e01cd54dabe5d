// The entries of a real-time statistics message (category 33) that an aggregator uses.
#ifndef TAMSEL_AGGREGATION_REALTIMESTATS_H
#define TAMSEL_AGGREGATION_REALTIMESTATS_H

#include <tamsel/common/PropertyValue.h>

#include <cstdint>

namespace tamsel::aggregation {

// Integers are the low 32 bits of the entry's integer value; absent entries, and entries of a
// kind that gives no number, are 0.
struct RealTimeStats {
  uint32_t RTT = 0;   // round-trip time
  uint32_t AJQS = 0;  // jitter-buffer queue size
  uint32_t PLR = 0;   // packet loss rate
  uint32_t TTxR = 0;  // target bitrate
  uint32_t NJB = 0;   // jitter-buffer target
  uint32_t VJ = 0;    // video jitter
  uint32_t VQS = 0;   // video quality score
  uint32_t VTxR = 0;  // video send rate
  uint32_t VPS = 0;   // video packets sent since the call began (a wrapping counter)
  uint32_t APS = 0;   // audio packets sent since the call began (a wrapping counter)
  uint32_t VPF = 0;   // video packets flushed in this period
  uint32_t APF = 0;   // audio packets flushed in this period
  uint32_t VFL = 0;   // queue-too-large events
  uint32_t AFL = 0;   // rate-too-low events
  uint32_t ATxR = 0;  // audio send rate
  uint32_t ARxR = 0;  // audio receive rate
  uint32_t VRxR = 0;  // video receive rate
  double ARFr = 0;    // frame rate
  double VST = 0;     // video stall time of this period
  double APT = 0;     // audio stall time since the call began
  double NPT = 0;     // time without remote packets in this period
  float FrameErasureRate = 0;  // audio frame erasure rate, a fraction
};

// One pass over the payload's entries; a null payload gives all zeros. No allocation.
RealTimeStats readRealTimeStats(const PropertyDictionary* payload) noexcept;

}  // namespace tamsel::aggregation

#endif
