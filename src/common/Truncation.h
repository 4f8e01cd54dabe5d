// Double to integer conversions of report numbers: truncate toward zero, keep the low bits.
//
// A plain cast of a NaN, an infinity or a value outside the target's range is undefined in C++;
// these are defined for every double. A finite value gives its integer part modulo 2^32 (or 2^64),
// which is what a 64-bit truncation followed by keeping the low bits gives wherever that
// truncation is itself defined, and extends it exactly beyond. NaN and both infinities give 0.
#ifndef TAMSEL_COMMON_TRUNCATION_H
#define TAMSEL_COMMON_TRUNCATION_H

#include <cmath>
#include <cstdint>

namespace tamsel {

// The integer part of value modulo 2^32; 0 for NaN and infinities. Any thread, no allocation.
inline uint32_t truncatedLow32(double value) noexcept {
  if (!std::isfinite(value)) return 0;
  constexpr double kModulus = 4294967296.0;  // 2^32
  // fmod is exact, so the remainder is an integer in (-2^32, 2^32) and converts without loss.
  double remainder = std::fmod(std::trunc(value), kModulus);
  if (remainder < 0) remainder += kModulus;  // exact: both are integers below 2^53
  return static_cast<uint32_t>(remainder);
}

// The integer part of value modulo 2^64; 0 for NaN and infinities. Any thread, no allocation.
inline uint64_t truncatedLow64(double value) noexcept {
  if (!std::isfinite(value)) return 0;
  constexpr double kModulus = 18446744073709551616.0;  // 2^64
  double remainder = std::fmod(std::trunc(value), kModulus);
  if (remainder >= 0) return static_cast<uint64_t>(remainder);
  // A negative integer part above -2^64: its magnitude converts exactly (doubles of that size
  // are integers), and unsigned negation wraps it into range.
  return 0u - static_cast<uint64_t>(-remainder);
}

}  // namespace tamsel

#endif
