// The per-call reporting agent: owns the call's reporting-service instance, the serial reporting
// queue on which every later call into that instance is made, and the call's aggregator, whose
// segment reports it sends as category 70 and whose call report it sends as category 71 when it
// goes.
#ifndef TAMSEL_REPORTING_HALVANEAGENT_H
#define TAMSEL_REPORTING_HALVANEAGENT_H

#include <tamsel/aggregation/KxAggregator.h>
#include <tamsel/common/SerialQueue.h>
#include <tamsel/reporting/Halvane.h>

#include "reporting/AgentInbox.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tamsel {

class HalvaneAgent final : public KxAggregatorDelegate, public std::enable_shared_from_this<HalvaneAgent> {
 public:
  // Client types with a behaviour of their own.
  static constexpr int32_t kClientVideoCall = 7;
  static constexpr int32_t kClientWiFiCalling = 11;
  static constexpr int32_t kClientIPCamera = 13;

  // Asks the loaded service for a session of this call. Null when the service refuses it (the
  // agent is then destroyed with nothing sent) or memory runs out. Needs the loading to have run
  // and the class check to have passed. Creating thread.
  static std::shared_ptr<HalvaneAgent> initWithCallID_clientType(uint32_t callID, int32_t clientType) noexcept;

  // Sends the last segment report and the call report (each when not empty) after everything
  // submitted before, then lets the queue and the service instance go. Any thread, the reporting
  // queue and the aggregator's state queue included.
  ~HalvaneAgent() override;

  // From the aggregator (any thread, its state queue included): queues the segment report for
  // the service as category 70, type 0, unless it is null or empty.
  void report(PropertyDictionaryRef segmentReport) override;
  // Queues the aggregator's call report as category 71, type 0, unless it is null or empty.
  void sendAggregatedReport() noexcept;
  // Queues the release of the service instance; every later closure's validity check then fails.
  void releaseReportingObject() noexcept;

  HalvaneInstanceRef reportingObject() const noexcept { return reportingObject_.load(); }
  void setReportingObject(HalvaneInstanceRef instance) noexcept { reportingObject_.store(std::move(instance)); }
  int32_t client() const noexcept { return client_.load(std::memory_order_relaxed); }
  void setClient(int32_t client) noexcept { client_.store(client, std::memory_order_relaxed); }
  uint32_t callID() const noexcept { return callID_; }
  // Null only while the agent is destroyed.
  const std::shared_ptr<SerialQueue>& reportingQueue() const noexcept { return reportingQueue_; }
  // Runs the entry on the reporting queue after everything posted before it; false when memory
  // runs out or the agent is being destroyed. Any thread.
  bool post(reporting::AgentInbox::Entry&& entry) noexcept { return inbox_ && inbox_->post(std::move(entry)); }
  // An event of this agent, which the inbox then holds while the event is pending; the caller
  // holds the agent meanwhile. Any thread but a destructor's.
  bool post(reporting::AgentEvent&& event) noexcept { return inbox_ && inbox_->post(std::move(event), *this); }
  // The active backends; none until the service's configuration completed.
  HalvaneBackendList backends() const noexcept { return backends_.load(); }
  // Keeps a copy of the list (none stays none).
  void setBackends(const HalvaneBackendList& backends) noexcept;
  bool isUserInfoSet() const noexcept { return isUserInfoSet_.load(std::memory_order_acquire); }
  void setIsUserInfoSet(bool set) noexcept { isUserInfoSet_.store(set, std::memory_order_release); }
  // Sets isUserInfoSet; true only for the one caller that changed it from false.
  bool claimUserInfo() noexcept { return !isUserInfoSet_.exchange(true, std::memory_order_acq_rel); }
  std::shared_ptr<KxAggregator> aggregator() const noexcept { return aggregator_.load(); }
  void setAggregator(std::shared_ptr<KxAggregator> aggregator) noexcept { aggregator_.store(std::move(aggregator)); }
  bool hasAggregationBlock() const noexcept { return static_cast<bool>(aggregationBlock_); }

  class ConstructionKey {
    friend class HalvaneAgent;
    ConstructionKey() = default;
  };
  HalvaneAgent(ConstructionKey, uint32_t callID, int32_t clientType, std::shared_ptr<SerialQueue> reportingQueue,
               std::shared_ptr<reporting::AgentInbox> inbox);
  HalvaneAgent(const HalvaneAgent&) = delete;
  HalvaneAgent& operator=(const HalvaneAgent&) = delete;

 private:
  // Queues one aggregated report for the instance as it is now, without a validity check.
  void sendReport(PropertyDictionaryRef report, uint16_t category) noexcept;
  // Sends a report that is not empty to the instance (none counts as a failure with code 0);
  // a failure is traced. Reporting queue.
  static void sendReportNow(HalvaneInstance* instance, const PropertyDictionaryRef& report, uint16_t category) noexcept;
  // The end of destruction when it runs on the aggregator's state queue: the flush and both
  // reports, taken and sent from the reporting queue.
  void sendFinalReportsLater(std::shared_ptr<KxAggregator> last) noexcept;

  std::atomic<std::shared_ptr<HalvaneInstance>> reportingObject_;
  std::atomic<int32_t> client_;
  const uint32_t callID_;
  std::shared_ptr<SerialQueue> reportingQueue_;
  // Every closure of the agent goes through it, so that they run in posting order.
  std::shared_ptr<reporting::AgentInbox> inbox_;
  std::atomic<HalvaneBackendList> backends_;
  std::atomic<bool> isUserInfoSet_{false};
  std::atomic<std::shared_ptr<KxAggregator>> aggregator_;
  HalvaneAggregationBlock aggregationBlock_;
};

}  // namespace tamsel

#endif
