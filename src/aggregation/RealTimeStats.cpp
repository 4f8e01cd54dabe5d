#include "aggregation/RealTimeStats.h"

#include "aggregation/PayloadValues.h"

#include <string_view>

namespace tamsel::aggregation {
namespace {

// Keys of up to 7 bytes packed with their length into one integer, so that an entry is matched
// by one switch; longer keys pack to 0 and are compared as texts.
constexpr uint64_t packedKey(std::string_view key) noexcept {
  if (key.size() > 7) return 0;
  uint64_t packed = key.size();
  for (const char c : key) packed = (packed << 8) | static_cast<unsigned char>(c);
  return packed;
}

void readEntry(RealTimeStats& stats, std::string_view key, const PropertyValue* value) noexcept {
  switch (packedKey(key)) {
    case packedKey("RTT"): stats.RTT = integerLow32(value); break;
    case packedKey("AJQS"): stats.AJQS = integerLow32(value); break;
    case packedKey("PLR"): stats.PLR = integerLow32(value); break;
    case packedKey("TTxR"): stats.TTxR = integerLow32(value); break;
    case packedKey("NJB"): stats.NJB = integerLow32(value); break;
    case packedKey("VJ"): stats.VJ = integerLow32(value); break;
    case packedKey("ARFr"): stats.ARFr = doubleOf(value); break;
    case packedKey("VQS"): stats.VQS = integerLow32(value); break;
    case packedKey("VTxR"): stats.VTxR = integerLow32(value); break;
    case packedKey("VST"): stats.VST = doubleOf(value); break;
    case packedKey("APT"): stats.APT = doubleOf(value); break;
    case packedKey("NPT"): stats.NPT = doubleOf(value); break;
    case packedKey("VPS"): stats.VPS = integerLow32(value); break;
    case packedKey("APS"): stats.APS = integerLow32(value); break;
    case packedKey("VPF"): stats.VPF = integerLow32(value); break;
    case packedKey("APF"): stats.APF = integerLow32(value); break;
    case packedKey("VFL"): stats.VFL = integerLow32(value); break;
    case packedKey("AFL"): stats.AFL = integerLow32(value); break;
    case packedKey("ATxR"): stats.ATxR = integerLow32(value); break;
    case packedKey("ARxR"): stats.ARxR = integerLow32(value); break;
    case packedKey("VRxR"): stats.VRxR = integerLow32(value); break;
    case 0:
      if (key == "FrameErasureRate") stats.FrameErasureRate = floatOf(value);
      break;
    default:
      break;
  }
}

}  // namespace

RealTimeStats readRealTimeStats(const PropertyDictionary* payload) noexcept {
  RealTimeStats stats;
  if (!payload) return stats;
  for (const auto& [key, value] : *payload) readEntry(stats, key, value.get());
  return stats;
}

}  // namespace tamsel::aggregation
