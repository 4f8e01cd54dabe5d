// The reference reporting service: the class object the plugin registers as "Halvane", its
// instances and its key symbols.
#include "HalvaneSession.h"
#include "LogTimer.h"
#include "SpoolFile.h"
#include "Uploader.h"
#include "FileUpload.h"

#include <tamsel/reporting/Halvane.h>

#include <dlfcn.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoClientType, halvane::kSessionInfoClientType);
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoClientVersion, halvane::kSessionInfoClientVersion);
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoSessionID, halvane::kSessionInfoSessionID);
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoBatchEvent, halvane::kSessionInfoBatchEvent);
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneSessionInfoRequireUserInfo, halvane::kSessionInfoRequireUserInfo);
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneBackendUploadServer, halvane::kBackendUploadServer);
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneUserInfoClientName, halvane::kUserInfoClientName);
TAMSEL_HALVANE_DEFINE_KEY(kHalvaneUserInfoServiceName, halvane::kUserInfoServiceName);

namespace halvane {
namespace {

using tamsel::HalvaneError;
using tamsel::PropertyDictionaryRef;
using tamsel::PropertyValue;

// A framework counts as present when it is loaded already or its file can be read.
bool frameworkPresent(const std::string& path) {
  if (path.empty()) return false;
  if (void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
    ::dlclose(handle);
    return true;
  }
  return path[0] == '/' && ::access(path.c_str(), R_OK) == 0;
}

// Operations must not throw. Out of memory, an operation gives up: a result is false, a
// completion not yet called is not called.
template <class F>
auto withoutThrowing(F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    if constexpr (!std::is_void_v<decltype(body())>) return {};
  }
}

class ServiceInstance final : public tamsel::HalvaneInstance {
 public:
  ServiceInstance(std::shared_ptr<HalvaneSession> session, std::vector<std::string> missingFrameworks)
      : session_(std::move(session)), missingFrameworks_(std::move(missingFrameworks)) {
    std::weak_ptr<HalvaneSession> weak = session_;
    timer_ = std::make_shared<LogTimer>(session_->queue(), session_->settings().timeScale,
                                        [weak](uint16_t category, uint16_t type, const PropertyDictionaryRef& payload) {
                                          if (auto live = weak.lock()) live->send(category, type, payload, nullptr);
                                        });
  }

  ~ServiceInstance() override {
    timer_->stop();
    session_->finish();
  }

  void setMessageLoggingBlock(tamsel::HalvaneMessageLoggingBlock block) override {
    withoutThrowing([&] {
      std::lock_guard lock(mutex_);
      logging_ = std::move(block);
    });
  }

  void startConfigurationWithCompletionHandler(tamsel::HalvaneConfigurationCompletion completion) override {
    withoutThrowing([&] { configure(completion); });
  }

  bool sendMessageWithCategory_type_payload_error(uint16_t category, uint16_t type, PropertyDictionaryRef payload,
                                                  HalvaneError* error) override {
    return session_->send(category, type, payload, error);
  }

  bool registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(
      int32_t module, bool needToUpdate, bool needToReport, tamsel::HalvanePeriodicTaskBlock block) override {
    return withoutThrowing([&] { return timer_->registerTask(module, needToUpdate, needToReport, std::move(block)); });
  }

  bool unregisterPeriodTaskForModule(int32_t module) override {
    return withoutThrowing([&] { return timer_->unregisterTask(module); });
  }

  void startLogTimerWithInterval_reportingMultiplier_category_type(int32_t interval, int32_t multiplier,
                                                                   uint16_t category, uint16_t type) override {
    withoutThrowing([&] { timer_->start(interval, multiplier, category, type); });
  }

  void stopLogTimer() override { timer_->stop(); }

  void uploadFileWithURL_completionHandler(std::optional<std::string> url,
                                           tamsel::HalvaneUploadCompletion completion) override {
    withoutThrowing([&] { uploadFile(url, completion); });
  }

  void fetchReportingStatesWithUserInfo_fetchComplete(PropertyDictionaryRef userInfo,
                                                      tamsel::HalvaneFetchCompletion completion) override {
    withoutThrowing([&] {
      session_->setUserInfo(userInfo);
      if (completion) completion(backends());
    });
  }

  void flushMessagesWithCompletion(tamsel::HalvaneFlushCompletion completion) override {
    withoutThrowing([&] { flush(std::move(completion)); });
  }

 private:
  void configure(const tamsel::HalvaneConfigurationCompletion& completion) {
    const ServiceSettings& settings = session_->settings();
    log("Halvane: spooling session to " + session_->spoolBase() + std::string(kActiveSuffix));
    for (const auto& framework : missingFrameworks_) log("Halvane: framework not found: " + framework);
    if (settings.uploadEnabled()) {
      log("Halvane: uploading to " + settings.endpointForDisplay() + "/v1/logs");
      if (!settings.dashboardAddress.empty()) log("URL for the session is: " + settings.dashboardAddress);
    }
    if (completion) completion(backends());
  }

  void uploadFile(const std::optional<std::string>& url, const tamsel::HalvaneUploadCompletion& completion) {
    HalvaneError error;
    const bool success = url && spoolFile(*session_, *url, &error);
    if (!success && error.code == 0) error.code = kErrorFileUnreadable;
    if (completion) completion(success, success ? nullptr : &error);
  }

  void flush(tamsel::HalvaneFlushCompletion completion) {
    if (!session_->sync()) {
      const HalvaneError error{kErrorSpoolWrite};
      if (completion) completion(&error);
      return;
    }
    if (!session_->settings().uploadEnabled()) {
      if (completion) completion(nullptr);
      return;
    }
    Uploader::instance().flushSession(session_->spoolBase(), session_->writtenBytes(), std::move(completion));
  }

  tamsel::HalvaneBackendList backends() const {
    auto list = std::make_shared<std::vector<std::string>>();
    list->push_back(kBackendSpool);
    if (session_->settings().uploadEnabled()) list->push_back(kBackendUploadServer);
    return list;
  }

  // Never under a lock of ours: the client's callback may call back into this instance.
  void log(const std::string& text) {
    tamsel::HalvaneMessageLoggingBlock block;
    {
      std::lock_guard lock(mutex_);
      block = logging_;
    }
    if (block) block(PropertyValue::string(text));
  }

  const std::shared_ptr<HalvaneSession> session_;
  const std::vector<std::string> missingFrameworks_;
  std::shared_ptr<LogTimer> timer_;
  std::mutex mutex_;
  tamsel::HalvaneMessageLoggingBlock logging_;
};

class ServiceClass final : public tamsel::HalvaneClass {
 public:
  PropertyDictionaryRef bundleInfoDictionary() const override { return bundleInfo_; }

  tamsel::HalvaneInstanceRef initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock(
      PropertyDictionaryRef sessionInfo, PropertyDictionaryRef userInfo, std::vector<std::string> frameworksToCheck,
      tamsel::HalvaneAggregationBlock aggregationBlock) override {
    try {
      if (!sessionInfo) return nullptr;
      auto session = HalvaneSession::start(sessionInfo, userInfo, std::move(aggregationBlock), nullptr);
      if (!session) return nullptr;
      std::vector<std::string> missing;
      for (auto& framework : frameworksToCheck)
        if (!frameworkPresent(framework)) missing.push_back(std::move(framework));
      return std::make_shared<ServiceInstance>(std::move(session), std::move(missing));
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  tamsel::HalvaneInstanceRef initWithSessionInfo_userInfo_frameworksToCheck(
      PropertyDictionaryRef sessionInfo, PropertyDictionaryRef userInfo,
      std::vector<std::string> frameworksToCheck) override {
    return initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock(
        std::move(sessionInfo), std::move(userInfo), std::move(frameworksToCheck), {});
  }

  bool sendOneMessageWithSessionInfo_userInfo_category_type_payload_error(
      PropertyDictionaryRef sessionInfo, PropertyDictionaryRef userInfo, uint16_t category, uint16_t type,
      PropertyDictionaryRef payload, HalvaneError* error) override {
    try {
      auto session = HalvaneSession::start(sessionInfo, userInfo, {}, error);
      if (!session) return false;
      const bool sent = session->send(category, type, payload, error);
      session->finish();
      return sent;
    } catch (const std::exception&) {
      if (error != nullptr) error->code = kErrorSpoolWrite;
      return false;
    }
  }

 private:
  const PropertyDictionaryRef bundleInfo_ = tamsel::PropertyDictionary::make(
      {{tamsel::kHalvaneBundleVersionKey, PropertyValue::string(HALVANE_VERSION_STRING)},
       {"ZqBundleIdentifier", PropertyValue::string(kPreferenceDomain)}});
};

const tamsel::HalvaneClassRegistration registration{std::make_shared<ServiceClass>()};

}  // namespace
}  // namespace halvane
