// The service's own scheduling and upload through an agent: periodic tasks, the log timer, file
// uploads and the upload flag.
#include <tamsel/reporting/Reporting.h>

#include "reporting/EventSubmission.h"
#include "reporting/HalvaneAgent.h"
#include "reporting/HalvaneObject.h"
#include "reporting/ServiceBoundary.h"
#include "reporting/ServiceLoading.h"
#include "trace/Emit.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tamsel {
namespace {

// The name as a URL text, or none when it does not parse as an absolute URL.
std::optional<std::string> parsedURL(const std::string& name) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, name.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

}  // namespace

bool reportingRegisterPeriodicTask(HalvaneRef agent, int32_t module, bool needToUpdate, bool needToReport,
                                   ReportingPeriodicTask task) noexcept {
  if (agent == nullptr) return false;
  return reporting::submitToAgent(
      agent, "reportingRegisterPeriodicTask",
      [module, needToUpdate, needToReport, task = std::move(task)](HalvaneAgent&, HalvaneInstance& instance) {
        HalvanePeriodicTaskBlock forward = [task](const MutablePropertyDictionaryRef& values) {
          if (task) task(values);
        };
        reporting::callService("registerPeriodicTaskForModule:needToUpdate:needToReport:serviceBlock:", false, [&] {
          return instance.registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(
              module, needToUpdate, needToReport, std::move(forward));
        });
      });
}

bool reportingUnregisterPeriodicTask(HalvaneRef agent, int32_t module) noexcept {
  std::shared_ptr<HalvaneAgent> target = HalvaneObject::agentOf(agent);
  if (!target) return false;
  const std::shared_ptr<SerialQueue>& queue = target->reportingQueue();
  if (queue->isCurrent()) {
    // Waiting for the queue from one of its own closures would never end.
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                         "reportingUnregisterPeriodicTask: called on the agent's own reporting queue; refused.");
    return false;
  }
  bool unregistered = false;
  queue->sync([&] {
    if (!reporting::validReportingObject(target.get(), "reportingUnregisterPeriodicTask")) return;
    if (HalvaneInstanceRef instance = target->reportingObject()) {
      unregistered = reporting::callService("unregisterPeriodTaskForModule:", false,
                                            [&] { return instance->unregisterPeriodTaskForModule(module); });
    }
  });
  return unregistered;
}

bool reportingStartTimer(HalvaneRef agent, int32_t interval, int32_t multiplier, uint16_t category,
                         uint16_t type) noexcept {
  if (agent == nullptr) return false;
  return reporting::submitToAgent(agent, "reportingStartTimer",
                                  [interval, multiplier, category, type](HalvaneAgent&, HalvaneInstance& instance) {
                                    reporting::callServiceVoid("startLogTimerWithInterval:reportingMultiplier:category:type:", [&] {
                                      instance.startLogTimerWithInterval_reportingMultiplier_category_type(
                                          interval, multiplier, category, type);
                                    });
                                  });
}

bool reportingStopTimer(HalvaneRef agent) noexcept {
  if (agent == nullptr) return false;
  return reporting::submitToAgent(agent, "reportingStopTimer", [](HalvaneAgent&, HalvaneInstance& instance) {
    reporting::callServiceVoid("stopLogTimer", [&] { instance.stopLogTimer(); });
  });
}

bool reportingGetUploadFlag(HalvaneRef agent) noexcept {
  std::shared_ptr<HalvaneAgent> target = HalvaneObject::agentOf(agent);
  if (!target) return false;
  const char* uploadServer = reporting::_reportingKxRunOnce().keys.backendUploadServer;
  const HalvaneBackendList backends = target->backends();
  return uploadServer != nullptr && backends &&
         std::find(backends->begin(), backends->end(), uploadServer) != backends->end();
}

bool reportingUploadFileWithName(HalvaneRef agent, PropertyValueRef name) noexcept {
  if (agent == nullptr) return false;
  try {
    const std::string* text = name ? name->stringValue() : nullptr;
    std::optional<std::string> url = text != nullptr ? parsedURL(*text) : std::nullopt;
    return reporting::submitToAgent(agent, "reportingUploadFileWithName",
                                    [url = std::move(url)](HalvaneAgent&, HalvaneInstance& instance) {
                                      reporting::callServiceVoid("uploadFileWithURL:completionHandler:", [&] {
                                        instance.uploadFileWithURL_completionHandler(url, [](bool success, const HalvaneError*) {
                                          TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingKx,
                                                      "reportingUploadFileWithName: %s.", success ? "successful" : "failed");
                                        });
                                      });
                                    });
  } catch (...) {
    return false;
  }
}

}  // namespace tamsel
