// Periodic tasks, the log timer and uploads through an agent, and the upload flag.
#include <tamsel/common/SerialQueue.h>
#include <tamsel/reporting/Reporting.h>

#include "reporting/HalvaneAgent.h"
#include "reporting/HalvaneObject.h"
#include "reporting/QueuedServiceCall.h"
#include "reporting/ServiceLoading.h"
#include "reporting/UploadUrl.h"
#include "trace/Emit.h"

#include <algorithm>

namespace tamsel {

using reporting::queueServiceCall;

// The closure takes the settings by value and owns the callback, so it depends on nothing of this
// call's frame when it runs.
bool reportingRegisterPeriodicTask(HalvaneRef handle, int32_t module, bool needToUpdate, bool needToReport,
                                   ReportingPeriodicTaskCallback callback) noexcept {
  if (handle == nullptr) return false;
  return queueServiceCall(
      handle, "reportingRegisterPeriodicTask", "registerPeriodicTaskForModule:needToUpdate:needToReport:serviceBlock:",
      [module, needToUpdate, needToReport, callback = std::move(callback)](HalvaneInstance& service) {
        // The forwarding callback keeps its own copy of the client's.
        service.registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(
            module, needToUpdate, needToReport, [callback](const MutablePropertyDictionaryRef& values) {
              // Tested at each run and not at registration: an empty callback is registered all
              // the same, and its runs leave the values as they are.
              if (callback) callback(values);
            });
      });
}

// Waits for the agent's queue, so the result is the service's own answer and work submitted to
// that queue earlier has already run.
bool reportingUnregisterPeriodicTask(HalvaneRef handle, int32_t module) noexcept try {
  constexpr const char* kName = "reportingUnregisterPeriodicTask";
  if (handle == nullptr) return false;
  const std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle);
  // Without an agent there is no queue to wait on, so the validity check's verdict is returned and
  // the service is not called.
  if (agent == nullptr) return _validReportingObject(handle, kName);
  const std::shared_ptr<SerialQueue>& queue = agent->reportingQueue();
  // Waiting on the queue from one of its own closures would wait forever (the queue aborts).
  if (queue->isCurrent()) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGKX,
                         "reportingUnregisterPeriodicTask: called on the agent's own reporting queue, "
                         "which can't wait for itself; module %d stays registered.",
                         module);
    return false;
  }
  // Stays false when the check in the closure refuses. Capturing it by reference works because
  // sync returns only after the closure has run.
  bool unregistered = false;
  queue->sync([&] {
    // Checked on the queue, in the same closure as the call, so no other queued work can come
    // between the check and the use.
    if (!reporting::validReportingObject(agent.get(), kName)) return;
    // A reference of its own keeps the instance alive for the length of the call.
    const HalvaneInstanceRef service = agent->reportingObject();
    unregistered = reporting::callService("unregisterPeriodTaskForModule:", false,
                                          [&] { return service->unregisterPeriodTaskForModule(module); });
  });
  return unregistered;
} catch (...) {
  return false;
}

// Interval and multiplier go to the service as given, zero and negative values included; no range
// is applied here.
bool reportingStartTimer(HalvaneRef handle, int32_t interval, int32_t multiplier, uint16_t category,
                         uint16_t type) noexcept {
  if (handle == nullptr) return false;
  return queueServiceCall(handle, "reportingStartTimer", "startLogTimerWithInterval:reportingMultiplier:category:type:",
                          [interval, multiplier, category, type](HalvaneInstance& service) {
                            service.startLogTimerWithInterval_reportingMultiplier_category_type(interval, multiplier,
                                                                                                category, type);
                          });
}

bool reportingStopTimer(HalvaneRef handle) noexcept {
  if (handle == nullptr) return false;
  return queueServiceCall(handle, "reportingStopTimer", "stopLogTimer",
                          [](HalvaneInstance& service) { service.stopLogTimer(); });
}

// Answers from the agent's backend list on the caller's thread, without going through the queue.
// False covers no agent, no list, no upload key and a list without that key.
bool reportingGetUploadFlag(HalvaneRef handle) noexcept try {
  const std::shared_ptr<HalvaneAgent> agent = HalvaneObject::agentOf(handle);
  if (agent == nullptr) return false;
  // Read once into a local, so the null test, begin() and end() all concern the same list.
  const HalvaneBackendList backends = agent->backends();
  const char* uploadServer = reporting::_reportingKxRunOnce().keys.backendUploadServer;
  // Both null tests must stay ahead of the search, which dereferences the list and compares its
  // entries with the key.
  return backends != nullptr && uploadServer != nullptr &&
         std::find(backends->begin(), backends->end(), uploadServer) != backends->end();
} catch (...) {
  return false;
}

bool reportingUploadFileWithName(HalvaneRef handle, const char* name) noexcept {
  if (handle == nullptr) return false;
  // The URL is made from the name while the closure is being built, on the caller's thread; the
  // closure does not hold the name pointer.
  return queueServiceCall(handle, "reportingUploadFileWithName", "uploadFileWithURL:completionHandler:",
                          [url = uploadUrl(name)](HalvaneInstance& service) {
                            // The upload's outcome reaches only the trace, without the error's
                            // details. The handler captures nothing, so it can run at any later
                            // time.
                            service.uploadFileWithURL_completionHandler(url, [](bool success, const HalvaneError*) {
                              TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingKx,
                                          "reportingUploadFileWithName: %s.", success ? "successful" : "failed");
                            });
                          });
}

}  // namespace tamsel
