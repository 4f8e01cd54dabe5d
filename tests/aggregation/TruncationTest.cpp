#include "common/Truncation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tamsel::tests {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  double value;
  uint32_t low32;
  uint64_t low64;
};

class Truncation : public ::testing::TestWithParam<Case> {};

TEST_P(Truncation, KeepsTheLowBitsOfTheIntegerPart) {
  EXPECT_EQ(truncatedLow32(GetParam().value), GetParam().low32);
  EXPECT_EQ(truncatedLow64(GetParam().value), GetParam().low64);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Truncation,
    ::testing::Values(Case{0.0, 0, 0}, Case{-0.0, 0, 0}, Case{0.999, 0, 0}, Case{-0.999, 0, 0},
                      Case{35.0000000001, 35, 35}, Case{1000.9, 1000, 1000},
                      Case{-1.5, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFu},
                      Case{4294967295.9, 0xFFFFFFFFu, 4294967295u},
                      Case{4294967296.0, 0, 4294967296u}, Case{4294967297.5, 1, 4294967297u},
                      Case{-4294967296.0, 0, 0u - 4294967296u},
                      Case{9007199254740993.0, 0, 9007199254740992u},  // 2^53 + 1 rounds to 2^53
                      Case{18446744073709551616.0, 0, 0},               // 2^64
                      Case{18446744073709555712.0, 4096, 4096},        // 2^64 + 2^12
                      Case{-9223372036854775808.0, 0, 0x8000000000000000u},
                      Case{1e300, 0, 0}, Case{-1e300, 0, 0},
                      Case{std::numeric_limits<double>::quiet_NaN(), 0, 0}, Case{kInf, 0, 0},
                      Case{-kInf, 0, 0}, Case{std::numeric_limits<double>::denorm_min(), 0, 0}));

}  // namespace
}  // namespace tamsel::tests
