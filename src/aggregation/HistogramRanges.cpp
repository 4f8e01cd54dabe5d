#include "aggregation/HistogramRanges.h"

#include <array>

namespace tamsel::aggregation {
namespace {

constexpr uint32_t RTTBucketRanges[] = {0, 15, 30, 60, 90, 120, 240, 500, 1000, 2000};
constexpr uint32_t PLRBucketRanges[] = {0,   25,  50,  75,  100,  125,  150,  175,  200, 250,
                                        300, 400, 500, 750, 1000, 1500, 2000, 4000, 6000};

// Types 2, 3 and 4 share these bounds but not their tables.
#define TAMSEL_BITRATE_BOUNDS                                                                  \
  10, 15, 20, 36, 52, 68, 84, 100, 116, 132, 164, 196, 228, 260, 299, 355, 422, 502, 597, 692, \
      802, 930, 1078, 1250, 1450, 1681, 1949, 2260, 2620, 3038, 3522, 4084, 4735, 5490, 6365,  \
      7380, 8557, 9920
constexpr uint32_t TBRBucketRanges[] = {TAMSEL_BITRATE_BOUNDS};
constexpr uint32_t RBRBucketRanges[] = {TAMSEL_BITRATE_BOUNDS};
constexpr uint32_t SBRBucketRanges[] = {TAMSEL_BITRATE_BOUNDS};
#undef TAMSEL_BITRATE_BOUNDS

// Types 5 and 6 share these bounds but not their tables.
#define TAMSEL_DELAY_BOUNDS \
  0, 20, 40, 60, 80, 120, 150, 200, 250, 300, 400, 500, 750, 1000, 1500, 2000, 3000, 8000
constexpr uint32_t LatencyBucketRanges[] = {TAMSEL_DELAY_BOUNDS};
constexpr uint32_t JBQSizeBucketRanges[] = {TAMSEL_DELAY_BOUNDS};
#undef TAMSEL_DELAY_BOUNDS

constexpr uint32_t JBTargetBucketRanges[] = {40,  60,  80,  120,  150,  200,  250,  300,
                                             400, 500, 750, 1000, 1500, 2000, 3000, 8000};
constexpr uint32_t VJBucketRanges[] = {0, 100, 200, 300, 400, 500, 1000};
constexpr uint32_t FRBucketRanges[] = {3,   10,  20,  30,  50,  100, 150,
                                       200, 250, 300, 350, 400, 450, 600};
constexpr uint32_t AudErasureBucketRanges[] = {25,   50,   75,   100,  125,  150,  175,
                                               200,  250,  300,  400,  500,  1000, 1500,
                                               2000, 3000, 4500, 6500, 8000, 10000};
constexpr uint32_t VidQualScoreBucketRanges[] = {50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100};
constexpr uint32_t PoorConnectionBucketRanges[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr uint32_t VidResBucketRanges[] = {192, 256, 320, 384, 432, 448, 464, 480, 512,
                                           528, 576, 608, 640, 720, 768, 784, 816, 832,
                                           848, 912, 944, 960, 1024, 1072, 1088, 1168, 1280};
constexpr uint32_t VidEncBitrateBucketRanges[] = {0,   36,  52,  68,  84,  100,  116,  132,  164,
                                                  196, 228, 260, 299, 355, 422,  502,  597,  692,
                                                  802, 930, 1078, 1250, 1450, 1681, 1949};

constexpr std::array<std::span<const uint32_t>, kKxHistogramTypeCount> kTables = {
    std::span<const uint32_t>(RTTBucketRanges),
    std::span<const uint32_t>(PLRBucketRanges),
    std::span<const uint32_t>(TBRBucketRanges),
    std::span<const uint32_t>(RBRBucketRanges),
    std::span<const uint32_t>(SBRBucketRanges),
    std::span<const uint32_t>(LatencyBucketRanges),
    std::span<const uint32_t>(JBQSizeBucketRanges),
    std::span<const uint32_t>(JBTargetBucketRanges),
    std::span<const uint32_t>(VJBucketRanges),
    std::span<const uint32_t>(FRBucketRanges),
    std::span<const uint32_t>(AudErasureBucketRanges),
    std::span<const uint32_t>(VidQualScoreBucketRanges),
    std::span<const uint32_t>(PoorConnectionBucketRanges),
    std::span<const uint32_t>(VidResBucketRanges),
    std::span<const uint32_t>(VidEncBitrateBucketRanges),
};

}  // namespace

std::span<const uint32_t> rangesForType(KxHistogramType type) noexcept {
  if (type < 0 || type >= kKxHistogramTypeCount) return {};
  return kTables[static_cast<std::size_t>(type)];
}

}  // namespace tamsel::aggregation
