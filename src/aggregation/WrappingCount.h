// Signed tick counts add with wrapping in unsigned arithmetic, never with signed overflow.
#ifndef TAMSEL_AGGREGATION_WRAPPINGCOUNT_H
#define TAMSEL_AGGREGATION_WRAPPINGCOUNT_H

#include <cstdint>

namespace tamsel::aggregation {

inline int32_t wrappingAdd(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace tamsel::aggregation

#endif
