// A test seam's switch. In the test build of the library (TAMSEL_TESTING) it is an atomic that the
// seams of tamsel::testing set; in the release build it is the constant it starts as, so the
// release library's paths test nothing and the branches behind it compile away.
#ifndef TAMSEL_COMMON_TESTSEAM_H
#define TAMSEL_COMMON_TESTSEAM_H

#include <atomic>

namespace tamsel {

template <class T, T kReleaseValue>
class TestSeam {
 public:
#ifdef TAMSEL_TESTING
  T load() const noexcept { return value_.load(std::memory_order_acquire); }
  void store(T value) noexcept { value_.store(value, std::memory_order_release); }

 private:
  std::atomic<T> value_{kReleaseValue};
#else
  constexpr T load() const noexcept { return kReleaseValue; }
#endif
};

}  // namespace tamsel

#endif
