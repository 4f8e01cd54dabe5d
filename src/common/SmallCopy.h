// Copies of the few bytes most pieces of a record are, with fixed-size moves rather than a call.
#ifndef TAMSEL_COMMON_SMALLCOPY_H
#define TAMSEL_COMMON_SMALLCOPY_H

#include <cstddef>
#include <cstring>

namespace tamsel {

[[gnu::always_inline]] inline void copySmall(char* to, const char* from, std::size_t count) noexcept {
  if (count >= 8 && count <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + count - 8, from + count - 8, 8);
  } else if (count >= 4 && count < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + count - 4, from + count - 4, 4);
  } else if (count < 4) {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, count);
  }
}

}  // namespace tamsel

#endif
