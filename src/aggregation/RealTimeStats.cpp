#include "aggregation/RealTimeStats.h"

#include "aggregation/PayloadValues.h"

#include <iterator>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tamsel::aggregation {
namespace {

using IntegerField = uint32_t RealTimeStats::*;
using DoubleField = double RealTimeStats::*;
using FloatField = float RealTimeStats::*;
using Field = std::variant<IntegerField, DoubleField, FloatField>;

struct KeyedField {
  std::string_view key;
  Field field;
};

constexpr KeyedField kFields[] = {
    {"RTT", &RealTimeStats::RTT},
    {"AJQS", &RealTimeStats::AJQS},
    {"PLR", &RealTimeStats::PLR},
    {"TTxR", &RealTimeStats::TTxR},
    {"NJB", &RealTimeStats::NJB},
    {"VJ", &RealTimeStats::VJ},
    {"ARFr", &RealTimeStats::ARFr},
    {"VQS", &RealTimeStats::VQS},
    {"VTxR", &RealTimeStats::VTxR},
    {"VST", &RealTimeStats::VST},
    {"APT", &RealTimeStats::APT},
    {"NPT", &RealTimeStats::NPT},
    {"VPS", &RealTimeStats::VPS},
    {"APS", &RealTimeStats::APS},
    {"VPF", &RealTimeStats::VPF},
    {"APF", &RealTimeStats::APF},
    {"VFL", &RealTimeStats::VFL},
    {"AFL", &RealTimeStats::AFL},
    {"ATxR", &RealTimeStats::ATxR},
    {"ARxR", &RealTimeStats::ARxR},
    {"VRxR", &RealTimeStats::VRxR},
    {"FrameErasureRate", &RealTimeStats::FrameErasureRate},
};

// Keys of up to 7 bytes packed with their length into one integer, so that matching an entry
// costs integer comparisons; longer keys get 0 and are compared as texts.
constexpr uint64_t packedKey(std::string_view key) noexcept {
  if (key.size() > 7) return 0;
  uint64_t packed = key.size();
  for (const char c : key) packed = (packed << 8) | static_cast<unsigned char>(c);
  return packed;
}

struct PackedKeys {
  uint64_t values[std::size(kFields)] = {};
  constexpr PackedKeys() {
    for (std::size_t i = 0; i < std::size(kFields); ++i) values[i] = packedKey(kFields[i].key);
  }
};
constexpr PackedKeys kPackedKeys;

const KeyedField* fieldFor(std::string_view key) noexcept {
  const uint64_t packed = packedKey(key);
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (packed != kPackedKeys.values[i]) continue;
    if (packed != 0 || kFields[i].key == key) return &kFields[i];
  }
  return nullptr;
}

}  // namespace

RealTimeStats readRealTimeStats(const PropertyDictionary* payload) noexcept {
  RealTimeStats stats;
  if (!payload) return stats;
  for (const auto& [key, value] : *payload) {
    const KeyedField* keyed = fieldFor(key);
    if (!keyed) continue;
    const PropertyValue* entry = value.get();
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          if constexpr (std::is_same_v<Member, IntegerField>) {
            stats.*member = integerLow32(entry);
          } else if constexpr (std::is_same_v<Member, DoubleField>) {
            stats.*member = doubleOf(entry);
          } else {
            stats.*member = floatOf(entry);
          }
        },
        keyed->field);
  }
  return stats;
}

}  // namespace tamsel::aggregation
