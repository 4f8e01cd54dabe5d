// The recording reporting-service plugin of the tests: a libHalvane.so.1 of its own, built in
// variants (one folder each under TAMSEL_FAKE_HALVANE_ROOT, chosen with LD_LIBRARY_PATH in a
// process of its own) and never installed.
//
// A test program links the "full" variant to reach this control interface; every variant exports
// it, so LD_LIBRARY_PATH may put another variant first. The fake registers its class "Halvane",
// defines every key symbol with the symbol's own name as its text ("kHalvaneSessionInfoClientType"
// is the key "kHalvaneSessionInfoClientType") and answers "ZqBundleVersion" with
// kFakeHalvaneBundleVersion, except where the variant leaves one of them out.
//
// Every call into the class or an instance is recorded with its arguments, its thread and its
// place in one process-wide order. What the fake answers is scripted: set a FakeHalvaneScript
// before the calls it should shape. Every function here may be called from any thread.
#ifndef TAMSEL_TESTS_FAKES_HALVANEFAKE_H
#define TAMSEL_TESTS_FAKES_HALVANEFAKE_H

#include <tamsel/reporting/Halvane.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::testing {

inline constexpr const char* kFakeHalvaneBundleVersion = "42.7-fake";

enum class FakeHalvaneOperation : uint8_t {
  // Class operations.
  BundleInfoDictionary,
  InitWithAggregationBlock,  // initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock
  Init,                      // initWithSessionInfo_userInfo_frameworksToCheck
  SendOneMessage,            // sendOneMessageWithSessionInfo_userInfo_category_type_payload_error
  // Instance operations.
  SetMessageLoggingBlock,
  StartConfiguration,
  SendMessage,
  RegisterPeriodicTask,
  UnregisterPeriodicTask,
  StartLogTimer,
  StopLogTimer,
  UploadFile,
  FetchReportingStates,
  FlushMessages,
  // Not an operation: an instance's destructor ran.
  InstanceDestroyed,
};
const char* fakeHalvaneOperationName(FakeHalvaneOperation operation);

// How the fake answers startConfigurationWithCompletionHandler.
enum class FakeHalvaneConfiguration : uint8_t {
  AtOnce,     // calls the completion with `backends` inside the operation
  Later,      // keeps it for completePendingConfigurations
  Never,      // keeps it until the instance goes, never calls it
  EmptyList,  // calls it at once with an empty list
  NullList,   // calls it at once with no list at all
  Twice,      // calls it twice at once, with `backends` both times
  // calls it with `backends` on a thread of the fake's own, which it waits for before returning
  OnItsOwnThread,
};

struct FakeHalvaneScript {
  // initWith... give null.
  bool refuseSession = false;
  FakeHalvaneConfiguration configuration = FakeHalvaneConfiguration::AtOnce;
  std::vector<std::string> backends{"fake-backend"};
  // sendMessage (and the one-shot send) give false with this code; only for `refusedCategory`
  // when that is set.
  std::optional<int32_t> refuseMessagesWithCode;
  std::optional<uint16_t> refusedCategory;
  // Every message the instance accepts goes to its aggregation callback (when it has one), inside
  // sendMessage, before sendMessage returns.
  bool handBackSentMessages = true;
  // Handed to the logging callback, in order, inside setMessageLoggingBlock.
  std::vector<PropertyValueRef> loggingTexts;
  // Operations that throw std::runtime_error instead of answering (after being recorded).
  std::vector<FakeHalvaneOperation> throwFrom;
  // The list fetchReportingStates completes with, and the flush's error code (none: success).
  std::vector<std::string> fetchedBackends{"fake-backend"};
  std::optional<int32_t> flushErrorCode;
  // The upload's outcome.
  bool uploadSucceeds = true;
  int32_t uploadErrorCode = 0;
  // Keep every call (false: count them only, for benchmarks).
  bool recordCalls = true;
  // Called inside every recorded operation, on the thread that called it, after the call was
  // recorded and before the fake answers (e.g. to look at which queue is running). Must not set
  // the script.
  std::function<void(const struct FakeHalvaneCall&)> onCall;
};

struct FakeHalvaneCall {
  uint64_t order = 0;  // place among every recorded call of the process, from 0
  FakeHalvaneOperation operation{};
  uint64_t instance = 0;  // the instance's number (from 1); 0 for class operations
  std::thread::id thread;
  // Arguments, where the operation has them.
  PropertyDictionaryRef sessionInfo;
  PropertyDictionaryRef userInfo;
  std::vector<std::string> frameworks;
  bool hasAggregationBlock = false;
  uint16_t category = 0;
  uint16_t type = 0;
  PropertyDictionaryRef payload;
  bool hasErrorOut = false;  // the caller passed a HalvaneError to fill
  int32_t module = 0;
  bool needToUpdate = false;
  bool needToReport = false;
  int32_t interval = 0;
  int32_t multiplier = 0;
  std::optional<std::string> url;
  // What the fake answered (sendMessage, the one-shot send, register/unregister).
  bool accepted = false;
  int32_t errorCode = 0;
};

// Forgets every recorded call and installs the script. Instances alive keep their callbacks but
// answer by the new script.
void fakeHalvaneReset(FakeHalvaneScript script = {});
// Changes the script, keeping the recording.
void fakeHalvaneSetScript(FakeHalvaneScript script);

std::vector<FakeHalvaneCall> fakeHalvaneCalls();
std::vector<FakeHalvaneCall> fakeHalvaneCallsOf(FakeHalvaneOperation operation);
// The accepted sendMessage calls, in order.
std::vector<FakeHalvaneCall> fakeHalvaneSentMessages();
// Waits until at least `count` calls of the operation are recorded; false on timeout.
bool fakeHalvaneWaitForCalls(FakeHalvaneOperation operation, std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Calls of the operation since the last reset, recorded or only counted.
std::size_t fakeHalvaneCallCount(FakeHalvaneOperation operation);

std::size_t fakeHalvaneLiveInstances();
// The fake's number of an instance, 0 when it is not one of the fake's.
uint64_t fakeHalvaneInstanceNumber(const HalvaneInstance* instance);

// Calls every kept configuration completion (FakeHalvaneConfiguration::Later) with the list, on
// the calling thread, and forgets them; gives how many were called.
std::size_t fakeHalvaneCompletePendingConfigurations(HalvaneBackendList backends);
// Hands the texts to the logging callback of every live instance, on the calling thread.
void fakeHalvaneHandLoggingTexts(const std::vector<PropertyValueRef>& texts);
// Calls the aggregation callback of every live instance that has one, on the calling thread.
void fakeHalvaneHandToAggregation(uint16_t category, uint16_t type, PropertyDictionaryRef payload);
// Runs the periodic tasks registered with every live instance, each with a fresh dictionary, on
// the calling thread; gives each task's module and what it filled in.
std::vector<std::pair<int32_t, PropertyDictionaryRef>> fakeHalvaneRunPeriodicTasks();

inline HalvaneBackendList fakeHalvaneBackendList(std::vector<std::string> backends) {
  return std::make_shared<const std::vector<std::string>>(std::move(backends));
}

}  // namespace tamsel::testing

#endif
