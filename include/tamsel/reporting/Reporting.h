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
#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tamsel {

class TimingCollection;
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

// The service's own scheduling and uploads, through an agent. Each gives false for a null handle
// (or one of another kind) and does nothing; the others queue their call into the service on the
// agent's reporting queue and give true at once (a released instance: traced at INFO there).
//
// Fills the dictionary with the task's values whenever the service asks; on a thread of the
// service's.
using ReportingPeriodicTask = std::function<void(const MutablePropertyDictionaryRef& values)>;
// Registers a task of the module (a null task still registers; the service's calls are ignored).
TAMSEL_EXPORT bool reportingRegisterPeriodicTask(HalvaneRef agent, int32_t module, bool needToUpdate,
                                                 bool needToReport, ReportingPeriodicTask task) noexcept;
// Waits for the agent's queue and gives the service's answer: true when the module's task was
// registered and is now gone; false after reportingReleaseObject, and false (traced) when called
// from the agent's own reporting queue, where waiting would never end.
TAMSEL_EXPORT bool reportingUnregisterPeriodicTask(HalvaneRef agent, int32_t module) noexcept;
// The service's log timer: every `interval` seconds it updates its tasks, every interval x
// multiplier seconds it reports them as one message of the category and type.
TAMSEL_EXPORT bool reportingStartTimer(HalvaneRef agent, int32_t interval, int32_t multiplier, uint16_t category,
                                       uint16_t type) noexcept;
TAMSEL_EXPORT bool reportingStopTimer(HalvaneRef agent) noexcept;
// Whether the service's configuration reported its upload backend active; false until the
// configuration completed. Caller's thread, no wait.
TAMSEL_EXPORT bool reportingGetUploadFlag(HalvaneRef agent) noexcept;
// Has the service upload the file the name's URL names (an absolute URL, any scheme); a name that
// does not parse as one is handed on as none and the upload fails. The outcome is traced at INFO.
TAMSEL_EXPORT bool reportingUploadFileWithName(HalvaneRef agent, PropertyValueRef name) noexcept;

// Sends one message for a call without an agent (client type 7, its own session) and gives the
// service's verdict; waits for the service on the caller's thread. Loads the service like
// reportingCreateAgent; false (traced) when it is missing. The second argument is not used.
TAMSEL_EXPORT bool reportingClassSendMsgToServer(uint32_t callID, uint16_t unused, uint16_t category, uint16_t type,
                                                 PropertyDictionaryRef payload) noexcept;

// The event reporting family. Each member turns its arguments into one message (two for
// reportingDisconnected) of a fixed or caller-given category and type and queues it for the
// agent's service; it never waits for the service and gives no result.
//
// Common rules: `agent` is a handle from reportingCreateAgent; a null one ends the call with no
// effect. The payload is built on the caller's thread (the cost of a few small allocations); the
// send happens on the agent's reporting queue, in the order of the calls. A message the service
// refuses is lost, traced at ERROR; after reportingReleaseObject every message is dropped, traced
// at INFO. Texts (`const char*`) are NUL-terminated UTF-8: each ill-formed sequence is sent as
// U+FFFD, and a null text leaves its entry out of the payload unless the member says otherwise.
// String values (PropertyValueRef of the string kind) and dictionaries are held, not copied: do
// not change a dictionary after handing it over. Any thread, concurrently; never throws.

// Category 2. Unless `skipUserInfo`, the agent's user info is handed to the service first.
TAMSEL_EXPORT void reportingCancelLog(HalvaneRef agent, uint16_t type, bool skipUserInfo) noexcept;
// The caller's category and type; payload {key: value}, none when the value is null or empty or
// the key is null or not a string.
TAMSEL_EXPORT void reportingLog(HalvaneRef agent, uint16_t category, uint16_t type, PropertyValueRef key,
                                const char* value) noexcept;
// Category 39, type 1: "CallEndError", "Term" (u16).
TAMSEL_EXPORT void reportingCallEndError(HalvaneRef agent, uint16_t callEndError, uint16_t term) noexcept;
// Category 29: "DeviceRole", "TransportType" (u16).
TAMSEL_EXPORT void reportingModeRoleTransportLog(HalvaneRef agent, uint16_t type, uint16_t deviceRole,
                                                 uint16_t transportType) noexcept;
// Category 35: "Tier", "Dup", "Bundle", "Payload", "BitRate" from the five values of `tier`
// (a null pointer: no effect), then "Mode" (all u32).
TAMSEL_EXPORT void reportingTierLog(HalvaneRef agent, uint16_t type, const uint32_t* tier, uint32_t mode) noexcept;
// Category 34: for each key 0 to 14 present and valid in the collection, its name ("ICE",
// "StartSIP", ...) and the timing times 1000 (float). A null collection: no effect.
TAMSEL_EXPORT void reportingPerfTimes(HalvaneRef agent, uint16_t type,
                                      const std::shared_ptr<TimingCollection>& timings) noexcept;
// The caller's category and type: "Width", "Height", "Framerate" (i32).
TAMSEL_EXPORT void reportingVideoProp(HalvaneRef agent, uint16_t category, uint16_t type, int32_t width,
                                      int32_t height, int32_t frameRate) noexcept;
// Category 36: "Thermal" (i32), "Charging" "Yes".
TAMSEL_EXPORT void reportingThermal(HalvaneRef agent, uint16_t type, int32_t thermalLevel) noexcept;
// Category 6: "Carrier" "Unavailable", "CannedRelay" (the engine preference "cannedReplay" as
// stored, or "missing"), "Interface" (text), "Upgrade" "Yes" or "No". Reads one preference.
TAMSEL_EXPORT void reportingConnected(HalvaneRef agent, uint16_t type, const char* interface,
                                      int32_t upgrade) noexcept;
// Category 1, after handing the agent's user info to the service: "BootArgs", the kernel command
// line, or "Unavailable".
TAMSEL_EXPORT void reportingConnecting(HalvaneRef agent, uint16_t type) noexcept;
// Category 80 with the DTX statistics when given, then category 4: "FileUpload", "Roaming" (u8),
// "RxExcessICE", "TxExcessICE", "RxExcessRTP", "TxExcessRTP" (i32); both in one queued step.
TAMSEL_EXPORT void reportingDisconnected(HalvaneRef agent, uint16_t type, uint8_t fileUpload, uint8_t roaming,
                                         int32_t rxExcessICE, int32_t txExcessICE, int32_t rxExcessRTP,
                                         int32_t txExcessRTP, PropertyDictionaryRef finalDTXStats) noexcept;
// Category 8: "Degr" (bool).
TAMSEL_EXPORT void reportingVideoPaused(HalvaneRef agent, uint16_t type, bool degraded) noexcept;
// Category 39, type 0: "Send" (bool), "Time" (i64), "Mode", "Nonce" (u32).
TAMSEL_EXPORT void reportingWexaCallStart(HalvaneRef agent, bool send, int64_t time, uint32_t mode,
                                          uint32_t nonce) noexcept;
// Category 39, type 2: "Width", "Height" (u32).
TAMSEL_EXPORT void reportingRemoteFrameSize(HalvaneRef agent, uint32_t width, uint32_t height) noexcept;
// Category 39, type 3: "ConnType" (u32).
TAMSEL_EXPORT void reportingConnectionType(HalvaneRef agent, uint32_t connectionType) noexcept;
// Category 39, type 4: "LocalInterface", "RemoteInterface" (texts; a null one is sent as
// "Unknown" after a WARNING).
TAMSEL_EXPORT void reportingLocalAndRemoteInterface(HalvaneRef agent, const char* localInterface,
                                                    const char* remoteInterface) noexcept;
// Category 51: "ConnectionType", "LocalCandidate", "RemoteCandidate", "LocalInterfaceType",
// "RemoteInterfaceType", "relayServer" (texts), "VPN" (i32).
TAMSEL_EXPORT void reportingConnectionEstablishment(HalvaneRef agent, uint16_t type, const char* connectionType,
                                                    const char* localCandidate, const char* remoteCandidate,
                                                    const char* localInterfaceType,
                                                    const char* remoteInterfaceType, const char* relayServer,
                                                    int32_t vpn) noexcept;
// Category 53: the same six texts.
TAMSEL_EXPORT void reportingConnectionUpdate(HalvaneRef agent, uint16_t type, const char* connectionType,
                                             const char* localCandidate, const char* remoteCandidate,
                                             const char* localInterfaceType, const char* remoteInterfaceType,
                                             const char* relayServer) noexcept;
// Category 54, type 0: "codec" (i32), "captureRule", "encodeRule" (texts), "localBitrateCap",
// "remoteBitrateCap" (i32).
TAMSEL_EXPORT void reportingHandoverResult(HalvaneRef agent, int32_t codec, const char* captureRule,
                                           const char* encodeRule, int32_t localBitrateCap,
                                           int32_t remoteBitrateCap) noexcept;
struct ReportingRectangle {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
// Category 60: "OriginX", "OriginY", "SizeWidth", "SizeHeight" (double).
TAMSEL_EXPORT void reportingVisualRectangle(HalvaneRef agent, uint16_t type, ReportingRectangle rectangle) noexcept;
// IP-camera agents (client type 13) only: category `eventType`, type 0, the dictionary as
// payload. Other agents: an ERROR trace and nothing sent.
TAMSEL_EXPORT void reportingHestorIPCameraEvent(HalvaneRef agent, uint16_t eventType,
                                                PropertyDictionaryRef payload) noexcept;
// Wi-Fi calling and IP-camera agents (client types 11 and 13) only; others: no effect.
// Category 140, type 0: the sample as payload (a null sample: no effect).
TAMSEL_EXPORT void reportingWiFiCallingLogMetricSample(HalvaneRef agent, PropertyDictionaryRef sample) noexcept;
// Category 101, type 0: "CallID" (the string, "0" after an ERROR when none), "CodecID", "ATxR",
// "ASR" (i32).
TAMSEL_EXPORT void reportingWiFiCallingLogCallStart(HalvaneRef agent, PropertyValueRef callID, int32_t codecID,
                                                    int32_t audioTxRate, int32_t audioSampleRate) noexcept;
// Category 102, type 0: "CallID" (the string; none gives an empty payload).
TAMSEL_EXPORT void reportingWiFiCallingLogCallEnd(HalvaneRef agent, PropertyValueRef callID) noexcept;

}  // namespace tamsel

#endif
