// The reporting entry points of the call-quality reporting client, and the handle they share.
//
// A HalvaneRef is an opaque, counted handle that C and C++ code can store as a plain pointer.
// The function that creates one gives the caller one reference; ZqRetain adds one, ZqRelease
// drops one, and the object behind it goes when the last reference (the caller's, or one the
// library holds for pending work) is gone. A handle refers either to a per-call reporting agent
// (reportingCreateAgent) or to a reporting-service instance (the game-services entry points); an
// entry point given a handle of the other kind refuses it. A null handle makes any entry point
// return at once with no effect (false where it gives a result).
#ifndef TAMSEL_REPORTING_REPORTING_H
#define TAMSEL_REPORTING_REPORTING_H

#include <tamsel/common/Export.h>

#include <utility>

namespace tamsel {

struct HalvaneObject;
using HalvaneRef = HalvaneObject*;

// Any thread. Null is returned unchanged and ignored.
TAMSEL_EXPORT HalvaneRef ZqRetain(HalvaneRef handle) noexcept;
TAMSEL_EXPORT void ZqRelease(HalvaneRef handle) noexcept;

// Owns one reference of a HalvaneRef for C++ callers: released when the holder goes.
class HalvaneHandle {
 public:
  HalvaneHandle() noexcept = default;
  // Takes over the caller's reference (as a creation function gives it).
  explicit HalvaneHandle(HalvaneRef adopted) noexcept : handle_(adopted) {}
  HalvaneHandle(const HalvaneHandle& other) noexcept : handle_(ZqRetain(other.handle_)) {}
  HalvaneHandle(HalvaneHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  HalvaneHandle& operator=(HalvaneHandle other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~HalvaneHandle() { ZqRelease(handle_); }

  HalvaneRef get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  // Gives up ownership without releasing.
  HalvaneRef release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  HalvaneRef handle_ = nullptr;
};

}  // namespace tamsel

#endif
