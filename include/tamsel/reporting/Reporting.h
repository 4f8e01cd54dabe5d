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

// ---- The game-services reporting variant ----------------------------------------------------
//
// A lighter client for the game-services networking layer. Its handle is the reporting-service
// instance itself: there is no agent, no queue and no aggregator, and every entry point calls the
// instance directly on the caller's thread and ignores its answer (a refused message is lost,
// untraced). Concurrent calls on one handle reach the service concurrently; ordering between
// threads is the caller's affair. The variant loads the service once for itself and shares no
// state with the agent above. Its handles are refused by the agent's entry points and the
// agent's handles by these (traced, nothing sent). Texts are read as UTF-8, each ill-formed
// sequence becoming U+FFFD. Nothing here throws: what the service throws is traced and taken as
// a refusal.

namespace tamsel {

class TimingCollection;

// A service instance for the session, or null when the service is missing, lacks its class or
// one of the five session-info keys (traced at ERROR), refuses the session, or completes its
// configuration with no backends before this returns (traced at INFO). The first three arguments
// are not used. The first call in the process opens libHalvane.so.1 through the loader's search
// path, once for good; concurrent first calls wait for it. The caller owns the one reference
// given and drops it with ZqRelease. The handle stays valid, and keeps sending to its instance,
// until then, also when the configuration later fails with no backends (traced at INFO).
// Any thread; costs the service's own set-up.
TAMSEL_EXPORT HalvaneRef reportingZebCreateAgent(const char* unusedName, const char* unusedVersion,
                                                 uint16_t unusedValue, uint32_t sessionID) noexcept;

// Sends the category and type with the payload {key: value}. A null or empty value, or a null
// key, sends no payload.
TAMSEL_EXPORT void reportingZebLog(HalvaneRef handle, uint16_t category, uint16_t type, const char* key,
                                   const char* value) noexcept;

// Sends category 40, type 0 with {"AppName": appName, "PartName": partName}; the entries stop at
// the first null text (a null application name sends an empty payload).
TAMSEL_EXPORT void reportingZebAppInfo(HalvaneRef handle, const char* appName, const char* partName) noexcept;

// Sends category 1 with {"Nodes": text}, naming the lower node first (compared unsigned, printed
// signed): first < second gives "<first><second>,<second>" and type 0, otherwise
// "<second><first>,<second>" and type 1.
TAMSEL_EXPORT void connectingZebLog(HalvaneRef handle, uint32_t first, uint32_t second) noexcept;

// Start or stop the key's timing in the collection; a null collection does nothing.
TAMSEL_EXPORT void perfTimerStart(TimingCollection* collection, int32_t key) noexcept;
TAMSEL_EXPORT void perfTimerStop(TimingCollection* collection, int32_t key) noexcept;

// Sends category 34 with the given type and, for each of the keys 0 to 6 that the collection has
// (running or not), its name ("HolePunch", "GetLocalBlob", "getRemoteBlob", "ICE", "RelayInit",
// "RelayAlloc", "ICERelay") with the last interval in whole milliseconds as text; an empty
// payload when it has none. A null handle or collection sends nothing. Waits for the
// collection's queue up to twice per key (presence, then interval).
TAMSEL_EXPORT void reportingZebPerfTimes(HalvaneRef handle, uint16_t type, TimingCollection* collection) noexcept;

}  // namespace tamsel

// ---- end of the game-services reporting variant ---------------------------------------------

#endif
