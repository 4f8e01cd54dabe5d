// The interface a reporting-service plugin implements.
//
// A plugin is a shared object, libHalvane.so.1, that the reporting client opens with dlopen. While
// it loads it registers its class object under the name "Halvane" (HalvaneClassRegistration
// below), and it exports each key constant as a `const char* const` symbol of the key's own name
// (kHalvaneSessionInfoClientType, ...) pointing to the text used as that key in the dictionaries
// it receives. The client reads the keys with dlsym; a plugin may leave any of them out, and the
// client then refuses to create agents (the user-info keys are optional).
//
// Threads. The agent calls an instance's three set-up operations (the initialiser,
// setMessageLoggingBlock, startConfigurationWithCompletionHandler) on the thread that creates the
// agent, and every later operation on the agent's reporting queue, one at a time. The game-services
// client calls sendMessageWithCategory_type_payload_error from its callers' threads, several at
// once: every operation of an instance must be safe to call from any thread, concurrently.
//
// Callbacks. A plugin may call every callback it is given on any thread: synchronously inside the
// operation that handed it over, or later from a thread of its own, once or (for the logging,
// aggregation and periodic-task callbacks) many times. While it calls one it must hold no lock
// that its own operations take: a callback may call back into the same instance (a client's
// configuration completion may submit events that reach sendMessage on the reporting queue, and
// a segment report that the aggregation callback produces is sent to this instance), and it may
// drop the last reference that keeps the instance alive. A plugin must therefore also tolerate
// its instance being destroyed on one of its own threads, right after a callback returns.
//
// Errors. Operations report failure through their result and a HalvaneError whose `code` the
// client traces; an operation must not throw (the client catches what escapes, traces it and
// treats it as a refusal).
//
// Dictionaries handed to the plugin are immutable and shared; a plugin may keep the references.
#ifndef TAMSEL_REPORTING_HALVANE_H
#define TAMSEL_REPORTING_HALVANE_H

#include <tamsel/common/Export.h>
#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

// Bumped whenever a declaration below changes its layout or meaning. The class registry refuses a
// class registered with another version (a plugin built against another header), with a trace
// message, before any of its operations is called.
inline constexpr int32_t kHalvaneInterfaceVersion = 1;

// The name under which the reporting client looks the class up.
inline constexpr const char* kHalvaneClassName = "Halvane";

// The bundle-information entry holding the plugin's version text.
inline constexpr const char* kHalvaneBundleVersionKey = "ZqBundleVersion";

// A failure. No error reads as code 0.
struct HalvaneError {
  int32_t code = 0;
};

// The identifiers of the active backends. Null means no list at all (a configuration that failed
// before it produced one); an empty list means no backend is active.
using HalvaneBackendList = std::shared_ptr<const std::vector<std::string>>;

// Diagnostic text of the service. Values that are not strings are ignored by the client.
using HalvaneMessageLoggingBlock = std::function<void(const PropertyValueRef& text)>;
// Called with the active backends once the service has configured them (or null when it cannot).
using HalvaneConfigurationCompletion = std::function<void(const HalvaneBackendList& backends)>;
// Called for every message the instance sends: a dictionary of the service's own (may be null),
// the send time in seconds, then the message's category, type and payload (may be null).
using HalvaneAggregationBlock =
    std::function<void(const PropertyDictionaryRef& info, double time, uint16_t category, uint16_t type,
                       const PropertyDictionaryRef& payload)>;
// Fills the dictionary with the task's values when the service asks for them.
using HalvanePeriodicTaskBlock = std::function<void(const MutablePropertyDictionaryRef& values)>;
// Success of an upload and, on failure, an error (null when none).
using HalvaneUploadCompletion = std::function<void(bool success, const HalvaneError* error)>;
// The backend list that a fetch of reporting states received.
using HalvaneFetchCompletion = std::function<void(const HalvaneBackendList& backends)>;
// An error, or null when the flush succeeded.
using HalvaneFlushCompletion = std::function<void(const HalvaneError* error)>;

// One reporting session (one call): receives the messages and hands them to its backends.
class HalvaneInstance {
 public:
  virtual ~HalvaneInstance() = default;

  // Creating thread. The texts of the service's diagnostics; replaces an earlier callback.
  virtual void setMessageLoggingBlock(HalvaneMessageLoggingBlock block) = 0;

  // Creating thread. Starts configuring the backends; the completion gets the active ones. The
  // game-services client reads the outcome as soon as this returns, so a plugin that knows it at
  // once should complete synchronously.
  virtual void startConfigurationWithCompletionHandler(HalvaneConfigurationCompletion completion) = 0;

  // Reporting queue (game-services client: any thread). Takes one message; false (with the error's
  // code set when `error` is not null) when the message is refused.
  virtual bool sendMessageWithCategory_type_payload_error(uint16_t category, uint16_t type,
                                                          PropertyDictionaryRef payload,
                                                          HalvaneError* error) = 0;

  // Reporting queue. A task the service calls on its own schedule with a mutable dictionary to
  // fill; needToUpdate and needToReport say when (see the log timer). The result is advisory.
  virtual bool registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(
      int32_t module, bool needToUpdate, bool needToReport, HalvanePeriodicTaskBlock block) = 0;
  // Reporting queue. True when a task of that module was registered and is now gone.
  virtual bool unregisterPeriodTaskForModule(int32_t module) = 0;

  // Reporting queue. Every `interval` seconds the service calls the tasks that need updating;
  // every interval x multiplier seconds it collects the reporting tasks' values into one message
  // of the given category and type. A second start replaces the first.
  virtual void startLogTimerWithInterval_reportingMultiplier_category_type(int32_t interval,
                                                                           int32_t multiplier,
                                                                           uint16_t category,
                                                                           uint16_t type) = 0;
  virtual void stopLogTimer() = 0;

  // Reporting queue. Uploads the file a URL names; `url` is none when the client's name did not
  // parse as a URL, and the completion then reports failure.
  virtual void uploadFileWithURL_completionHandler(std::optional<std::string> url,
                                                   HalvaneUploadCompletion completion) = 0;

  // Reporting queue. Hands the user info (may be null) to the service and reports its backends.
  virtual void fetchReportingStatesWithUserInfo_fetchComplete(PropertyDictionaryRef userInfo,
                                                              HalvaneFetchCompletion completion) = 0;
  // Reporting queue. Completes once every message accepted before it has reached the service's
  // own storage or backends.
  virtual void flushMessagesWithCompletion(HalvaneFlushCompletion completion) = 0;
};

using HalvaneInstanceRef = std::shared_ptr<HalvaneInstance>;

// The class object: the plugin's version information, its two initialisers and its one-shot
// operation. Any thread, concurrently.
class HalvaneClass {
 public:
  virtual ~HalvaneClass() = default;

  // The plugin's bundle information; its "ZqBundleVersion" entry is the service version.
  virtual PropertyDictionaryRef bundleInfoDictionary() const = 0;

  // A session for the given session and user info (user info may be null), checking the listed
  // frameworks; the aggregation callback (may be empty) gets every message the instance sends, in
  // send order. Null when the service refuses the session.
  virtual HalvaneInstanceRef initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock(
      PropertyDictionaryRef sessionInfo, PropertyDictionaryRef userInfo,
      std::vector<std::string> frameworksToCheck, HalvaneAggregationBlock aggregationBlock) = 0;
  // The same, with no aggregation callback.
  virtual HalvaneInstanceRef initWithSessionInfo_userInfo_frameworksToCheck(
      PropertyDictionaryRef sessionInfo, PropertyDictionaryRef userInfo,
      std::vector<std::string> frameworksToCheck) = 0;

  // Sends one message with a session of its own; waits until the service accepted or refused it.
  virtual bool sendOneMessageWithSessionInfo_userInfo_category_type_payload_error(
      PropertyDictionaryRef sessionInfo, PropertyDictionaryRef userInfo, uint16_t category, uint16_t type,
      PropertyDictionaryRef payload, HalvaneError* error) = 0;
};

using HalvaneClassRef = std::shared_ptr<HalvaneClass>;

// The process-wide class registry. Registration under a name that is taken keeps the first class.
// A class registered with an interface version other than this header's is refused and traced.
// Any thread. Never throws.
TAMSEL_EXPORT bool HalvaneRegisterClass(const char* name, int32_t interfaceVersion,
                                        HalvaneClassRef classObject) noexcept;
// The class registered under `name`, or null.
TAMSEL_EXPORT HalvaneClassRef HalvaneClassNamed(const char* name) noexcept;

// A plugin registers its class while it loads with one namespace-scope object:
//   static const tamsel::HalvaneClassRegistration registration{std::make_shared<MyService>()};
struct HalvaneClassRegistration {
  explicit HalvaneClassRegistration(HalvaneClassRef classObject) {
    HalvaneRegisterClass(kHalvaneClassName, kHalvaneInterfaceVersion, std::move(classObject));
  }
};

}  // namespace tamsel

// The key constants, by the names of the symbols that carry them. A plugin defines them (all or
// some) with TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoClientType, "clientType").
#define TAMSEL_HALVANE_KEY_SYMBOLS(X)        \
  X(kHalvaneSessionInfoClientType)           \
  X(kHalvaneSessionInfoClientVersion)        \
  X(kHalvaneSessionInfoSessionID)            \
  X(kHalvaneSessionInfoBatchEvent)           \
  X(kHalvaneSessionInfoRequireUserInfo)      \
  X(kHalvaneBackendUploadServer)             \
  X(kHalvaneUserInfoClientName)              \
  X(kHalvaneUserInfoServiceName)

#define TAMSEL_HALVANE_DEFINE_KEY(symbol, text) \
  extern "C" __attribute__((visibility("default"))) const char* const symbol = text

#endif
