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

struct HalvaneObject;
class TimingCollection;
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

// ---- Call events, periodic tasks, timers, uploads, system statistics, the one-shot message ----
//
// Every function below that takes a handle wants one that reportingCreateAgent gave. A null
// handle returns at once: no effect, no trace, false where there is a result; a handle of the
// game-services kind is refused the same way (reportingUnregisterPeriodicTask also traces it as
// an invalid object). Any client thread may call them, also concurrently on one agent; none
// throws.
//
// Events. Each member builds its message on the caller's thread (the payload, at most one
// preference or device read, the client-type test) and queues the send on the agent's reporting
// queue; it never waits for the service. Messages of one agent reach the service in the order
// their members were called. When the agent's service instance is gone (reportingReleaseObject)
// the send is skipped with an INFO trace naming the member; a message the service refuses is lost,
// traced at ERROR with its error code. Nothing is retried.
//
// Arguments. A zero-terminated text is copied into the payload as UTF-8: each ill-formed sequence
// becomes U+FFFD and a null pointer the empty text (the message keeps its keys), unless a member
// says otherwise. A string argument (PropertyValueRef) must hold a string; a null one, or one of
// another kind, is none. Strings and dictionaries given by the caller are not copied: the message
// holds the reference until it is sent, so the caller may drop its own at once, and must not
// change a dictionary afterwards.

// Five values of one tier, in this order.
struct ReportingTierRecord {
  uint32_t tier;
  uint32_t dup;
  uint32_t bundle;
  uint32_t payload;
  uint32_t bitRate;
};

struct ReportingRect {
  double originX;
  double originY;
  double width;
  double height;
};

// Category 6. {"Carrier": "Unavailable", "CannedRelay": the engine preference "cannedReplay" as
// stored (any kind) or "missing", "Interface": text, "Upgrade": "Yes" when upgrade != 0 else "No"}.
// Costs one read of the engine's preferences.
TAMSEL_EXPORT void reportingConnected(HalvaneRef handle, uint16_t type, const char* interface, int32_t upgrade) noexcept;
// Category 1, {"BootArgs": the kernel command line, or "Unavailable"}. First queues the user info
// when the agent has not given it yet (reportingSetUserInfo), so the service gets it first. A
// machine without a readable /proc/cmdline is traced at WARNING ("No registry entry for <path>").
TAMSEL_EXPORT void reportingConnecting(HalvaneRef handle, uint16_t type) noexcept;
// Category 2, no payload. Unless skipUserInfo, first queues the user info as reportingConnecting.
TAMSEL_EXPORT void reportingCancelLog(HalvaneRef handle, uint16_t type, bool skipUserInfo) noexcept;
// The caller's category and type with {key: text of value}; no payload when value is null or
// empty, or when key is not a string (the message is still sent).
TAMSEL_EXPORT void reportingLog(HalvaneRef handle, uint16_t category, uint16_t type, PropertyValueRef key,
                                const char* value) noexcept;
// Category 39, type 1: {"CallEndError": u16, "Term": u16}.
TAMSEL_EXPORT void reportingCallEndError(HalvaneRef handle, uint16_t callEndError, uint16_t term) noexcept;
// Category 29: {"DeviceRole": u16, "TransportType": u16}.
TAMSEL_EXPORT void reportingModeRoleTransportLog(HalvaneRef handle, uint16_t type, uint16_t deviceRole,
                                                 uint16_t transportType) noexcept;
// Category 35: {"Tier", "Dup", "Bundle", "Payload", "BitRate": the record's values, "Mode"}, each
// u32. A null record does nothing.
TAMSEL_EXPORT void reportingTierLog(HalvaneRef handle, uint16_t type, const ReportingTierRecord* record,
                                    uint32_t mode) noexcept;
// Category 34: for each timing key 0 to 14 that the collection holds with a valid timing, its
// name ("ICE", "StartSIP", "SIP", "StartSKE", "SKE", "Audio", "Video", "FirstFrame", "GetBlob",
// "GetBlobRelay", "ICERelay", "DTLS", "StartConn", "ULMConnect", "TotalConnection") -> the last
// interval in milliseconds (float). Sent even when empty. Waits for the collection's queue; must
// not be called on it. A null collection does nothing.
TAMSEL_EXPORT void reportingPerfTimes(HalvaneRef handle, uint16_t type,
                                      const std::shared_ptr<TimingCollection>& timings) noexcept;
// The caller's category and type: {"Width", "Height", "Framerate"}, each i32.
TAMSEL_EXPORT void reportingVideoProp(HalvaneRef handle, uint16_t category, uint16_t type, int32_t width,
                                      int32_t height, int32_t frameRate) noexcept;
// Category 36: {"Thermal": i32, "Charging": "Yes"}.
TAMSEL_EXPORT void reportingThermal(HalvaneRef handle, uint16_t type, int32_t thermalLevel) noexcept;
// Two messages sent together, nothing of the agent between them: when finalDTXStats is given,
// category 80 with it as payload; then, whether or not that was accepted, category 4 with
// {"FileUpload": u8, "Roaming": u8, "RxExcessICE", "TxExcessICE", "RxExcessRTP", "TxExcessRTP": i32}.
TAMSEL_EXPORT void reportingDisconnected(HalvaneRef handle, uint16_t type, uint8_t fileUpload, uint8_t roaming,
                                         int32_t rxExcessICE, int32_t txExcessICE, int32_t rxExcessRTP,
                                         int32_t txExcessRTP, PropertyDictionaryRef finalDTXStats) noexcept;
// Category 8: {"Degr": bool}.
TAMSEL_EXPORT void reportingVideoPaused(HalvaneRef handle, uint16_t type, bool degraded) noexcept;
// Category 39, type 0: {"Send": bool, "Time": i64, "Mode": u32, "Nonce": u32}.
TAMSEL_EXPORT void reportingWexaCallStart(HalvaneRef handle, bool send, int64_t time, uint32_t mode,
                                          uint32_t nonce) noexcept;
// Category 39, type 2: {"Width", "Height"}, each u32.
TAMSEL_EXPORT void reportingRemoteFrameSize(HalvaneRef handle, uint32_t width, uint32_t height) noexcept;
// Category 39, type 3: {"ConnType": u32}.
TAMSEL_EXPORT void reportingConnectionType(HalvaneRef handle, uint32_t connectionType) noexcept;
// Category 39, type 4: {"LocalInterface", "RemoteInterface"}: texts; a null name is sent as
// "Unknown" after a WARNING trace.
TAMSEL_EXPORT void reportingLocalAndRemoteInterface(HalvaneRef handle, const char* localInterface,
                                                    const char* remoteInterface) noexcept;
// Category 51: {"ConnectionType", "LocalCandidate", "RemoteCandidate", "LocalInterfaceType",
// "RemoteInterfaceType", "relayServer": texts, "VPN": i32}.
TAMSEL_EXPORT void reportingConnectionEstablishment(HalvaneRef handle, uint16_t type, const char* connectionType,
                                                    const char* localCandidate, const char* remoteCandidate,
                                                    const char* localInterfaceType,
                                                    const char* remoteInterfaceType, const char* relayServer,
                                                    int32_t vpn) noexcept;
// Category 53: the same six texts, no "VPN".
TAMSEL_EXPORT void reportingConnectionUpdate(HalvaneRef handle, uint16_t type, const char* connectionType,
                                             const char* localCandidate, const char* remoteCandidate,
                                             const char* localInterfaceType, const char* remoteInterfaceType,
                                             const char* relayServer) noexcept;
// Category 54, type 0: {"codec": i32, "captureRule", "encodeRule": texts, "localBitrateCap",
// "remoteBitrateCap": i32}.
TAMSEL_EXPORT void reportingHandoverResult(HalvaneRef handle, int32_t codec, const char* captureRule,
                                           const char* encodeRule, int32_t localBitrateCap,
                                           int32_t remoteBitrateCap) noexcept;
// Category 60: {"OriginX", "OriginY", "SizeWidth", "SizeHeight"}, each double.
TAMSEL_EXPORT void reportingVisualRectangle(HalvaneRef handle, uint16_t type, ReportingRect rectangle) noexcept;
// IP-camera agents (client type 13) only: category eventType, type 0, the dictionary as payload
// (null: none). Another client type is traced at ERROR and sends nothing.
TAMSEL_EXPORT void reportingHestorIPCameraEvent(HalvaneRef handle, uint16_t eventType,
                                                PropertyDictionaryRef payload) noexcept;
// Wi-Fi calling and IP-camera agents (client types 11 and 13) only; others: no effect, no trace.
// Category 140, type 0, the sample as payload. A null sample does nothing.
TAMSEL_EXPORT void reportingWiFiCallingLogMetricSample(HalvaneRef handle, PropertyDictionaryRef sample) noexcept;
// Category 101, type 0: {"CallID": the string (none: "0", traced at ERROR), "CodecID", "ATxR",
// "ASR": i32}.
TAMSEL_EXPORT void reportingWiFiCallingLogCallStart(HalvaneRef handle, PropertyValueRef callID, int32_t codecID,
                                                    int32_t aTxR, int32_t aSR) noexcept;
// Category 102, type 0: {"CallID": the string}, or an empty payload when it is none.
TAMSEL_EXPORT void reportingWiFiCallingLogCallEnd(HalvaneRef handle, PropertyValueRef callID) noexcept;

// Periodic tasks, the log timer and uploads use the service's own facilities through the agent.
// Register, start, stop and upload queue their call on the agent's reporting queue after the work
// queued before them and give true at once (false only for a null handle); a released service
// instance is traced at INFO when the queued call runs.

// Fills a dictionary with a task's values whenever the service asks; on the service's thread.
using ReportingPeriodicTaskCallback = std::function<void(const MutablePropertyDictionaryRef& values)>;

// Registers a periodic task; the service calls the callback (an empty one: nothing) on its own
// schedule. module, needToUpdate and needToReport go to the service unchanged.
TAMSEL_EXPORT bool reportingRegisterPeriodicTask(HalvaneRef handle, int32_t module, bool needToUpdate,
                                                 bool needToReport, ReportingPeriodicTaskCallback callback) noexcept;
// Waits until the agent's queue has run what was queued before, then gives the service's answer
// (false when the service instance is gone). Called from a closure on the agent's own reporting
// queue (a periodic task or a completion run there) it cannot wait for itself: false, traced at
// ERROR.
TAMSEL_EXPORT bool reportingUnregisterPeriodicTask(HalvaneRef handle, int32_t module) noexcept;
// Starts (or restarts) the service's log timer; the values go to the service unchanged.
TAMSEL_EXPORT bool reportingStartTimer(HalvaneRef handle, int32_t interval, int32_t multiplier, uint16_t category,
                                       uint16_t type) noexcept;
TAMSEL_EXPORT bool reportingStopTimer(HalvaneRef handle) noexcept;
// Whether the service's configuration reported the upload backend as active; false until the
// configuration has completed. Reads the agent's backend list on the caller's thread, no wait.
TAMSEL_EXPORT bool reportingGetUploadFlag(HalvaneRef handle) noexcept;
// Asks the service to upload the file that the name, an absolute URL ("file:///var/tmp/a.log"),
// names; a name that does not parse as one (a bare path included) is handed on as none, and the
// service then reports failure. The outcome is traced at INFO.
TAMSEL_EXPORT bool reportingUploadFileWithName(HalvaneRef handle, const char* name) noexcept;

// Registers with the agent's service a periodic task (module 0, reported, not updated) that adds
// {"BT": battery temperature in degrees Celsius (double), "ST": 0.0, "BP": battery power, current
// times voltage / 1000 in the low 16 bits (signed, as i32), "BLL": backlight level (u16)} from the
// first system battery and backlight of sysfs; a missing device gives zeros. The devices are found
// at the first registration that finds them and kept for the process.
TAMSEL_EXPORT void reportingRegisterSystemStats(HalvaneRef handle) noexcept;

// Sends one message for the call without an agent, with a session of its own (client type 7), and
// waits for the service's verdict: false when the reporting service is missing (traced) or refuses
// the message (not traced). `unused` is ignored. Loads the reporting service on first use, as
// reportingCreateAgent does. Any thread.
TAMSEL_EXPORT bool reportingClassSendMsgToServer(uint32_t callID, uint16_t unused, uint16_t category, uint16_t type,
                                                 PropertyDictionaryRef payload) noexcept;

}  // namespace tamsel

// ---- The game-services reporting variant ----------------------------------------------------
//
// A lighter client for the game-services networking layer. Its handle is the reporting-service
// instance itself: there is no agent, no queue and no aggregator, and every entry point calls the
// instance directly on the caller's thread and ignores its answer (a refused message is lost,
// untraced). Concurrent calls on one handle reach the service concurrently; ordering between
// threads is the caller's affair. The variant loads the service once for itself and shares no
// state with the agent above. Its handles are refused by the agent's entry points and the
// agent's handles by these (traced, nothing sent). Texts must be UTF-8: one that is not cannot be
// converted and ends the payload's entries there. Nothing here throws: what the service throws is traced and taken as
// a refusal.

namespace tamsel {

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
// key, sends no payload; a key or value that is not UTF-8 cannot be converted and sends an empty
// payload.
TAMSEL_EXPORT void reportingZebLog(HalvaneRef handle, uint16_t category, uint16_t type, const char* key,
                                   const char* value) noexcept;

// Sends category 40, type 0 with {"AppName": appName, "PartName": partName}; the entries stop at
// the first null text or text that is not UTF-8 (such an application name sends an empty payload).
TAMSEL_EXPORT void reportingZebAppInfo(HalvaneRef handle, const char* appName, const char* partName) noexcept;

// Sends category 1 with {"Nodes": text}, naming the lower node first (compared unsigned, printed
// signed): first < second gives "<first><second>,<second>" and type 0, otherwise
// "<second><first>,<second>" and type 1.
TAMSEL_EXPORT void connectingZebLog(HalvaneRef handle, uint32_t first, uint32_t second) noexcept;

// Start or stop the key's timing in the collection; a null collection does nothing.
TAMSEL_EXPORT void perfTimerStart(const std::shared_ptr<TimingCollection>& collection, int32_t key) noexcept;
TAMSEL_EXPORT void perfTimerStop(const std::shared_ptr<TimingCollection>& collection, int32_t key) noexcept;

// Sends category 34 with the given type and, for each of the keys 0 to 6 that the collection has
// (running or not), its name ("HolePunch", "GetLocalBlob", "getRemoteBlob", "ICE", "RelayInit",
// "RelayAlloc", "ICERelay") with the last interval in whole milliseconds as text; an empty
// payload when it has none. A null handle or collection sends nothing. Waits for the
// collection's queue up to twice per key (presence, then interval).
TAMSEL_EXPORT void reportingZebPerfTimes(HalvaneRef handle, uint16_t type,
                                         const std::shared_ptr<TimingCollection>& collection) noexcept;

}  // namespace tamsel

// ---- end of the game-services reporting variant ---------------------------------------------

#endif
