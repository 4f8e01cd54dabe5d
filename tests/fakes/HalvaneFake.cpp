// The recording reporting service: class, instances and the control interface of HalvaneFake.h.
// What differs between the variants (keys, registration, bundle version) is in
// HalvaneFakeVariant.cpp.
#include "fakes/HalvaneFake.h"
#include "fakes/HalvaneFakeClass.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace tamsel::testing {
namespace {

using Operation = FakeHalvaneOperation;

class FakeInstance;

// Everything the fake knows, under one mutex. Callbacks are always called with the mutex free.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<const FakeHalvaneScript> script = std::make_shared<const FakeHalvaneScript>();
  std::vector<FakeHalvaneCall> calls;
  std::size_t counts[static_cast<std::size_t>(Operation::InstanceDestroyed) + 1] = {};
  std::vector<FakeInstance*> live;
  uint64_t nextInstance = 1;
};

Recorder& recorder() {
  static Recorder* const instance = new Recorder;  // outlives instances destroyed at exit
  return *instance;
}

bool throwsFrom(const FakeHalvaneScript& script, Operation operation) {
  return std::find(script.throwFrom.begin(), script.throwFrom.end(), operation) != script.throwFrom.end();
}

// Records the call and gives the script to answer it by; runs the script's hook, then throws
// when the script says so.
std::shared_ptr<const FakeHalvaneScript> recordCall(FakeHalvaneCall& call) {
  call.thread = std::this_thread::get_id();
  std::shared_ptr<const FakeHalvaneScript> script;
  bool recorded = false;
  {
    Recorder& r = recorder();
    std::lock_guard lock(r.mutex);
    script = r.script;
    ++r.counts[static_cast<std::size_t>(call.operation)];
    if (script->recordCalls) {
      call.order = r.calls.size();
      r.calls.push_back(call);
      recorded = true;
    }
  }
  if (recorded) recorder().changed.notify_all();
  return script;
}

const FakeHalvaneScript& record(FakeHalvaneCall call, std::shared_ptr<const FakeHalvaneScript>& holder) {
  holder = recordCall(call);
  const FakeHalvaneScript& script = *holder;
  if (script.onCall) script.onCall(call);
  if (throwsFrom(script, call.operation)) {
    throw std::runtime_error(std::string("fake Halvane: scripted failure of ") +
                             fakeHalvaneOperationName(call.operation));
  }
  return script;
}

// The script of a call, kept alive for as long as the operation answers.
#define TAMSEL_FAKE_RECORD(call) \
  std::shared_ptr<const FakeHalvaneScript> scriptHolder; \
  [[maybe_unused]] const FakeHalvaneScript& script = record((call), scriptHolder)

// The answer of an operation that was recorded already (accepted, errorCode).
void amendLast(const FakeHalvaneScript& script, Operation operation, uint64_t instance, bool accepted,
               int32_t errorCode) {
  if (!script.recordCalls) return;
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  for (auto call = r.calls.rbegin(); call != r.calls.rend(); ++call) {
    if (call->operation == operation && call->instance == instance && call->thread == std::this_thread::get_id()) {
      call->accepted = accepted;
      call->errorCode = errorCode;
      return;
    }
  }
}

// The verdict of the script on one message: nullopt accepts, else the error code.
std::optional<int32_t> refusalOf(const FakeHalvaneScript& script, uint16_t category) {
  if (!script.refuseMessagesWithCode) return std::nullopt;
  if (script.refusedCategory && *script.refusedCategory != category) return std::nullopt;
  return script.refuseMessagesWithCode;
}

class FakeInstance final : public HalvaneInstance, public std::enable_shared_from_this<FakeInstance> {
 public:
  explicit FakeInstance(HalvaneAggregationBlock aggregation) : aggregation_(std::move(aggregation)) {}

  // Once the shared_ptr owns it, so that the control side can take references.
  static std::shared_ptr<FakeInstance> make(HalvaneAggregationBlock aggregation) {
    auto instance = std::make_shared<FakeInstance>(std::move(aggregation));
    Recorder& r = recorder();
    std::lock_guard lock(r.mutex);
    instance->number_ = r.nextInstance++;
    instance->info_ = PropertyDictionary::make({{"fake", PropertyValue::u32(static_cast<uint32_t>(instance->number_))}});
    r.live.push_back(instance.get());
    return instance;
  }
  ~FakeInstance() override {
    FakeHalvaneCall call;
    call.operation = Operation::InstanceDestroyed;
    call.instance = number_;
    call.thread = std::this_thread::get_id();
    Recorder& r = recorder();
    {
      // One step: a test that sees no live instance also sees every destruction recorded.
      std::lock_guard lock(r.mutex);
      r.live.erase(std::find(r.live.begin(), r.live.end(), this));
      call.order = r.calls.size();
      r.calls.push_back(call);
    }
    r.changed.notify_all();
  }

  uint64_t number() const { return number_; }

  void setMessageLoggingBlock(HalvaneMessageLoggingBlock block) override {
    TAMSEL_FAKE_RECORD(callOf(Operation::SetMessageLoggingBlock));
    {
      std::lock_guard lock(mutex_);
      logging_ = block;
    }
    if (!block) return;
    for (const PropertyValueRef& text : script.loggingTexts) block(text);
  }

  void startConfigurationWithCompletionHandler(HalvaneConfigurationCompletion completion) override {
    TAMSEL_FAKE_RECORD(callOf(Operation::StartConfiguration));
    if (!completion) return;
    const HalvaneBackendList backends = fakeHalvaneBackendList(script.backends);
    switch (script.configuration) {
      case FakeHalvaneConfiguration::AtOnce:
        completion(backends);
        break;
      case FakeHalvaneConfiguration::Twice:
        completion(backends);
        completion(backends);
        break;
      case FakeHalvaneConfiguration::OnItsOwnThread:
        std::thread([&] { completion(backends); }).join();
        break;
      case FakeHalvaneConfiguration::EmptyList:
        completion(fakeHalvaneBackendList({}));
        break;
      case FakeHalvaneConfiguration::NullList:
        completion(nullptr);
        break;
      case FakeHalvaneConfiguration::Later:
      case FakeHalvaneConfiguration::Never: {
        std::lock_guard lock(mutex_);
        pendingConfigurations_.push_back(std::move(completion));
        callable_ = script.configuration == FakeHalvaneConfiguration::Later;
        break;
      }
    }
  }

  bool sendMessageWithCategory_type_payload_error(uint16_t category, uint16_t type, PropertyDictionaryRef payload,
                                                  HalvaneError* error) override {
    FakeHalvaneCall call = callOf(Operation::SendMessage);
    call.category = category;
    call.type = type;
    call.payload = payload;
    call.hasErrorOut = error != nullptr;
    TAMSEL_FAKE_RECORD(call);
    if (const std::optional<int32_t> code = refusalOf(script, category)) {
      amendLast(script, Operation::SendMessage, number_, false, *code);
      if (error != nullptr) error->code = *code;
      return false;
    }
    amendLast(script, Operation::SendMessage, number_, true, 0);
    if (script.handBackSentMessages && aggregation_) aggregation_(info_, 0.0, category, type, payload);
    return true;
  }

  bool registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(int32_t module, bool needToUpdate,
                                                                            bool needToReport,
                                                                            HalvanePeriodicTaskBlock block) override {
    FakeHalvaneCall call = callOf(Operation::RegisterPeriodicTask);
    call.module = module;
    call.needToUpdate = needToUpdate;
    call.needToReport = needToReport;
    TAMSEL_FAKE_RECORD(call);
    std::lock_guard lock(mutex_);
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [&](const auto& task) { return task.first == module; }),
                 tasks_.end());
    tasks_.emplace_back(module, std::move(block));
    return true;
  }

  bool unregisterPeriodTaskForModule(int32_t module) override {
    FakeHalvaneCall call = callOf(Operation::UnregisterPeriodicTask);
    call.module = module;
    TAMSEL_FAKE_RECORD(call);
    std::lock_guard lock(mutex_);
    const auto before = tasks_.size();
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [&](const auto& task) { return task.first == module; }),
                 tasks_.end());
    return tasks_.size() != before;
  }

  void startLogTimerWithInterval_reportingMultiplier_category_type(int32_t interval, int32_t multiplier,
                                                                   uint16_t category, uint16_t type) override {
    FakeHalvaneCall call = callOf(Operation::StartLogTimer);
    call.interval = interval;
    call.multiplier = multiplier;
    call.category = category;
    call.type = type;
    TAMSEL_FAKE_RECORD(call);
  }

  void stopLogTimer() override { TAMSEL_FAKE_RECORD(callOf(Operation::StopLogTimer)); }

  void uploadFileWithURL_completionHandler(std::optional<std::string> url,
                                           HalvaneUploadCompletion completion) override {
    FakeHalvaneCall call = callOf(Operation::UploadFile);
    call.url = url;
    TAMSEL_FAKE_RECORD(call);
    if (!completion) return;
    const bool success = url.has_value() && script.uploadSucceeds;
    const HalvaneError error{script.uploadErrorCode};
    completion(success, success ? nullptr : &error);
  }

  void fetchReportingStatesWithUserInfo_fetchComplete(PropertyDictionaryRef userInfo,
                                                      HalvaneFetchCompletion completion) override {
    FakeHalvaneCall call = callOf(Operation::FetchReportingStates);
    call.userInfo = userInfo;
    TAMSEL_FAKE_RECORD(call);
    if (completion) completion(fakeHalvaneBackendList(script.fetchedBackends));
  }

  void flushMessagesWithCompletion(HalvaneFlushCompletion completion) override {
    TAMSEL_FAKE_RECORD(callOf(Operation::FlushMessages));
    if (!completion) return;
    if (script.flushErrorCode) {
      const HalvaneError error{*script.flushErrorCode};
      completion(&error);
    } else {
      completion(nullptr);
    }
  }

  // Control side.
  std::vector<HalvaneConfigurationCompletion> takeCallableConfigurations() {
    std::lock_guard lock(mutex_);
    if (!callable_) return {};
    return std::exchange(pendingConfigurations_, {});
  }
  HalvaneMessageLoggingBlock logging() {
    std::lock_guard lock(mutex_);
    return logging_;
  }
  const HalvaneAggregationBlock& aggregation() const { return aggregation_; }
  std::vector<std::pair<int32_t, HalvanePeriodicTaskBlock>> tasks() {
    std::lock_guard lock(mutex_);
    return tasks_;
  }

 private:
  FakeHalvaneCall callOf(Operation operation) const {
    FakeHalvaneCall call;
    call.operation = operation;
    call.instance = number_;
    return call;
  }

  const HalvaneAggregationBlock aggregation_;
  uint64_t number_ = 0;
  PropertyDictionaryRef info_;  // the service's own dictionary handed with each message
  std::mutex mutex_;
  HalvaneMessageLoggingBlock logging_;
  std::vector<HalvaneConfigurationCompletion> pendingConfigurations_;
  bool callable_ = false;
  std::vector<std::pair<int32_t, HalvanePeriodicTaskBlock>> tasks_;
};

class FakeClass final : public HalvaneClass {
 public:
  explicit FakeClass(bool withBundleVersion) : withBundleVersion_(withBundleVersion) {}

  PropertyDictionaryRef bundleInfoDictionary() const override {
    FakeHalvaneCall call;
    call.operation = Operation::BundleInfoDictionary;
    TAMSEL_FAKE_RECORD(call);
    std::vector<PropertyDictionary::Entry> entries{{"ZqBundleIdentifier", PropertyValue::string("org.drevin.Halvane")}};
    if (withBundleVersion_) entries.emplace_back(kHalvaneBundleVersionKey, PropertyValue::string(kFakeHalvaneBundleVersion));
    return PropertyDictionary::make(std::move(entries));
  }

  HalvaneInstanceRef initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock(
      PropertyDictionaryRef sessionInfo, PropertyDictionaryRef userInfo, std::vector<std::string> frameworksToCheck,
      HalvaneAggregationBlock aggregationBlock) override {
    return create(Operation::InitWithAggregationBlock, std::move(sessionInfo), std::move(userInfo),
                  std::move(frameworksToCheck), std::move(aggregationBlock));
  }

  HalvaneInstanceRef initWithSessionInfo_userInfo_frameworksToCheck(PropertyDictionaryRef sessionInfo,
                                                                    PropertyDictionaryRef userInfo,
                                                                    std::vector<std::string> frameworksToCheck) override {
    return create(Operation::Init, std::move(sessionInfo), std::move(userInfo), std::move(frameworksToCheck), {});
  }

  bool sendOneMessageWithSessionInfo_userInfo_category_type_payload_error(PropertyDictionaryRef sessionInfo,
                                                                          PropertyDictionaryRef userInfo,
                                                                          uint16_t category, uint16_t type,
                                                                          PropertyDictionaryRef payload,
                                                                          HalvaneError* error) override {
    FakeHalvaneCall call;
    call.operation = Operation::SendOneMessage;
    call.sessionInfo = std::move(sessionInfo);
    call.userInfo = std::move(userInfo);
    call.category = category;
    call.type = type;
    call.payload = std::move(payload);
    call.hasErrorOut = error != nullptr;
    TAMSEL_FAKE_RECORD(call);
    const std::optional<int32_t> code = refusalOf(script, category);
    amendLast(script, Operation::SendOneMessage, 0, !code, code.value_or(0));
    if (code && error != nullptr) error->code = *code;
    return !code;
  }

 private:
  HalvaneInstanceRef create(Operation operation, PropertyDictionaryRef sessionInfo, PropertyDictionaryRef userInfo,
                            std::vector<std::string> frameworks, HalvaneAggregationBlock aggregation) {
    FakeHalvaneCall call;
    call.operation = operation;
    call.sessionInfo = std::move(sessionInfo);
    call.userInfo = std::move(userInfo);
    call.frameworks = std::move(frameworks);
    call.hasAggregationBlock = static_cast<bool>(aggregation);
    TAMSEL_FAKE_RECORD(call);
    if (script.refuseSession) return nullptr;
    return FakeInstance::make(std::move(aggregation));
  }

  const bool withBundleVersion_;
};

// The live instances, each kept alive while the control side uses it.
std::vector<std::shared_ptr<FakeInstance>> liveInstances() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  std::vector<std::shared_ptr<FakeInstance>> alive;
  for (FakeInstance* instance : r.live) {
    // One whose last reference is going waits in its destructor for this lock and reads as gone.
    if (auto strong = instance->weak_from_this().lock()) alive.push_back(std::move(strong));
  }
  return alive;
}

}  // namespace

const char* fakeHalvaneOperationName(FakeHalvaneOperation operation) {
  switch (operation) {
    case Operation::BundleInfoDictionary: return "bundleInfoDictionary";
    case Operation::InitWithAggregationBlock: return "initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock";
    case Operation::Init: return "initWithSessionInfo_userInfo_frameworksToCheck";
    case Operation::SendOneMessage: return "sendOneMessageWithSessionInfo_userInfo_category_type_payload_error";
    case Operation::SetMessageLoggingBlock: return "setMessageLoggingBlock";
    case Operation::StartConfiguration: return "startConfigurationWithCompletionHandler";
    case Operation::SendMessage: return "sendMessageWithCategory_type_payload_error";
    case Operation::RegisterPeriodicTask: return "registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock";
    case Operation::UnregisterPeriodicTask: return "unregisterPeriodTaskForModule";
    case Operation::StartLogTimer: return "startLogTimerWithInterval_reportingMultiplier_category_type";
    case Operation::StopLogTimer: return "stopLogTimer";
    case Operation::UploadFile: return "uploadFileWithURL_completionHandler";
    case Operation::FetchReportingStates: return "fetchReportingStatesWithUserInfo_fetchComplete";
    case Operation::FlushMessages: return "flushMessagesWithCompletion";
    case Operation::InstanceDestroyed: return "~HalvaneInstance";
  }
  return "?";
}

HalvaneClassRef makeFakeHalvaneClass(bool withBundleVersion) { return std::make_shared<FakeClass>(withBundleVersion); }

void fakeHalvaneReset(FakeHalvaneScript script) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.calls.clear();
  std::fill(std::begin(r.counts), std::end(r.counts), 0);
  r.script = std::make_shared<const FakeHalvaneScript>(std::move(script));
}

void fakeHalvaneSetScript(FakeHalvaneScript script) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  r.script = std::make_shared<const FakeHalvaneScript>(std::move(script));
}

std::vector<FakeHalvaneCall> fakeHalvaneCalls() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  return r.calls;
}

std::vector<FakeHalvaneCall> fakeHalvaneCallsOf(FakeHalvaneOperation operation) {
  std::vector<FakeHalvaneCall> selected;
  for (FakeHalvaneCall& call : fakeHalvaneCalls()) {
    if (call.operation == operation) selected.push_back(std::move(call));
  }
  return selected;
}

std::vector<FakeHalvaneCall> fakeHalvaneSentMessages() {
  std::vector<FakeHalvaneCall> sent;
  for (FakeHalvaneCall& call : fakeHalvaneCallsOf(Operation::SendMessage)) {
    if (call.accepted) sent.push_back(std::move(call));
  }
  return sent;
}

bool fakeHalvaneWaitForCalls(FakeHalvaneOperation operation, std::size_t count, std::chrono::milliseconds timeout) {
  Recorder& r = recorder();
  std::unique_lock lock(r.mutex);
  return r.changed.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(r.calls.begin(), r.calls.end(), [&](const FakeHalvaneCall& call) {
             return call.operation == operation;
           })) >= count;
  });
}

std::size_t fakeHalvaneCallCount(FakeHalvaneOperation operation) {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  return r.counts[static_cast<std::size_t>(operation)];
}

std::size_t fakeHalvaneLiveInstances() {
  Recorder& r = recorder();
  std::lock_guard lock(r.mutex);
  return r.live.size();
}

uint64_t fakeHalvaneInstanceNumber(const HalvaneInstance* instance) {
  const auto* fake = dynamic_cast<const FakeInstance*>(instance);
  return fake != nullptr ? fake->number() : 0;
}

std::size_t fakeHalvaneCompletePendingConfigurations(HalvaneBackendList backends) {
  std::size_t called = 0;
  for (const auto& instance : liveInstances()) {
    for (const HalvaneConfigurationCompletion& completion : instance->takeCallableConfigurations()) {
      completion(backends);
      ++called;
    }
  }
  return called;
}

void fakeHalvaneHandLoggingTexts(const std::vector<PropertyValueRef>& texts) {
  for (const auto& instance : liveInstances()) {
    const HalvaneMessageLoggingBlock logging = instance->logging();
    if (!logging) continue;
    for (const PropertyValueRef& text : texts) logging(text);
  }
}

void fakeHalvaneHandToAggregation(uint16_t category, uint16_t type, PropertyDictionaryRef payload) {
  for (const auto& instance : liveInstances()) {
    if (instance->aggregation()) instance->aggregation()(nullptr, 0.0, category, type, payload);
  }
}

std::vector<std::pair<int32_t, PropertyDictionaryRef>> fakeHalvaneRunPeriodicTasks() {
  std::vector<std::pair<int32_t, PropertyDictionaryRef>> filled;
  for (const auto& instance : liveInstances()) {
    for (const auto& [module, task] : instance->tasks()) {
      MutablePropertyDictionaryRef values = MutablePropertyDictionary::make();
      if (task) task(values);
      filled.emplace_back(module, values->snapshot());
    }
  }
  return filled;
}

}  // namespace tamsel::testing
