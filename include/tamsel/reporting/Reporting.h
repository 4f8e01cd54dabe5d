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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The identifiers of a call's active backends, as the reporting service reports them; null when
// the service reported no list.
using ReportingBackendList = std::shared_ptr<const std::vector<std::string>>;
using ReportingConfigurationCompletion = std::function<void(const ReportingBackendList& backends)>;

// Creates the reporting agent of one call: loads the reporting service (libHalvane.so.1) at the
// first call of the process, asks it for a session of this call and starts its configuration.
// `completion`, when given, is called with the active backends once the service has configured
// them, on a thread of the service's (possibly inside this call), after the agent stored them.
// Gives the caller one reference, or null when the service is missing or refuses the session
// (traced). Client type 7 (video call) also aggregates the call's statistics. Any thread;
// the first call pays for loading the plugin. Never throws.
TAMSEL_EXPORT HalvaneRef reportingCreateAgent(uint32_t callID, int32_t clientType,
                                              ReportingConfigurationCompletion completion = nullptr) noexcept;

// Queues the release of the agent's service instance: later events are refused (traced at INFO)
// and the final reports of the agent fail with code 0. The agent itself stays with its owners.
// A null handle or one of another kind only traces "invalid object.". Any thread.
TAMSEL_EXPORT void reportingReleaseObject(HalvaneRef agent) noexcept;

}  // namespace tamsel

#endif
