#include "reporting/HalvaneAgent.h"

#include "reporting/ServiceBoundary.h"
#include "reporting/ServiceLoading.h"
#include "reporting/UserInfo.h"
#include "trace/Emit.h"

#include <string>
#include <vector>

namespace tamsel {
namespace {

constexpr const char* kReportingQueueLabel = "org.drevin.Korvo.reporting";
constexpr uint16_t kSegmentReportCategory = 70;
constexpr uint16_t kCallReportCategory = 71;

// The frameworks the service checks, as the loader names them: the platform's video-processing
// framework (VA-API), its media framework (GStreamer), the stack's own library and the service.
std::vector<std::string> frameworksToCheck() {
  return {"libva.so.2", "libgstreamer-1.0.so.0", "libtamseltrace.so.1", reporting::kHalvaneFrameworkName};
}

// Holds only a weak reference to the agent: the service keeps the callback for as long as the
// instance lives, and the agent owns the instance.
HalvaneAggregationBlock aggregationBlockFor(const std::shared_ptr<HalvaneAgent>& agent) {
  auto holder = KxWeakObjectHolder<HalvaneAgent>::weakObjectHolderWithObject(agent);
  if (!holder) return {};
  return [holder](const PropertyDictionaryRef&, double, uint16_t category, uint16_t type,
                  const PropertyDictionaryRef& payload) {
    if (std::shared_ptr<HalvaneAgent> strong = holder->strong()) {
      if (std::shared_ptr<KxAggregator> aggregator = strong->aggregator()) {
        aggregator->processEventWithCategory_type_payload(category, type, payload);
      }
    }
  };
}

}  // namespace

HalvaneAgent::HalvaneAgent(ConstructionKey, uint32_t callID, int32_t clientType,
                           std::shared_ptr<SerialQueue> reportingQueue, std::shared_ptr<reporting::AgentInbox> inbox)
    : client_(clientType), callID_(callID), reportingQueue_(std::move(reportingQueue)), inbox_(std::move(inbox)) {}

std::shared_ptr<HalvaneAgent> HalvaneAgent::initWithCallID_clientType(uint32_t callID, int32_t clientType) noexcept {
  try {
    const reporting::HalvaneService& service = reporting::_reportingKxRunOnce();
    if (!service.halvaneClass) return nullptr;
    std::string version = reporting::serviceVersion(*service.halvaneClass, "initWithCallID:clientType:");
    const reporting::UserInfoTables& tables = reporting::userInfoTables(service.keys);
    PropertyDictionaryRef session =
        reporting::sessionInfo(service.keys, callID, clientType, std::move(version), PropertyValue::boolean(true));

    std::shared_ptr<SerialQueue> queue = SerialQueue::create(kReportingQueueLabel);
    std::shared_ptr<reporting::AgentInbox> inbox = reporting::AgentInbox::create(queue);
    if (!inbox) return nullptr;
    auto agent = std::make_shared<HalvaneAgent>(ConstructionKey{}, callID, clientType, std::move(queue), std::move(inbox));
    PropertyDictionaryRef userInfo;
    switch (clientType) {
      case kClientVideoCall:
        agent->aggregationBlock_ = aggregationBlockFor(agent);
        break;
      case kClientWiFiCalling:
        userInfo = tables.WiFiCallingUserInfo;
        agent->setIsUserInfoSet(true);
        break;
      case kClientIPCamera:
        userInfo = tables.hestorUserInfo;
        agent->setIsUserInfoSet(true);
        break;
      default:
        break;
    }

    HalvaneClass& halvaneClass = *service.halvaneClass;
    HalvaneInstanceRef instance = reporting::callService(
        "initWithSessionInfo:userInfo:frameworksToCheck:aggregationBlock:", HalvaneInstanceRef{}, [&] {
          return halvaneClass.initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock(
              session, userInfo, frameworksToCheck(), agent->aggregationBlock_);
        });
    if (!instance) return nullptr;  // the agent goes here, with no aggregator: nothing is sent
    agent->setReportingObject(std::move(instance));
    agent->setClient(clientType);
    std::shared_ptr<KxAggregator> aggregator = KxAggregator::initWithDelegate(agent);
    if (!aggregator) return nullptr;
    agent->setAggregator(std::move(aggregator));
    return agent;
  } catch (...) {
    return nullptr;
  }
}

HalvaneAgent::~HalvaneAgent() {
  aggregationBlock_ = nullptr;
  if (std::shared_ptr<KxAggregator> last = aggregator()) {
    if (last->isStateQueueCurrent()) {
      // The last reference was the one a delegate call held, on the state queue: a report read
      // here would miss the flush and the messages still waiting behind this closure. Read both
      // reports from the reporting queue instead, once the state queue has run them.
      sendFinalReportsLater(std::move(last));
    } else {
      last->flushCurrentSegment();
      // Taken once the flush has run on the aggregator's state queue.
      report(last->aggregatedSegmentReport());
      sendAggregatedReport();
    }
    aggregator_.store(nullptr);
  }
  // Closures already posted, the two reports above included, still run: each holds the service
  // instance it read when it was posted, and a queued drain holds the inbox.
  inbox_.reset();
  reportingQueue_.reset();
  reportingObject_.store(nullptr);
  backends_.store(nullptr);
}

void HalvaneAgent::setBackends(const HalvaneBackendList& backends) noexcept {
  try {
    backends_.store(backends ? std::make_shared<const std::vector<std::string>>(*backends) : nullptr);
  } catch (...) {
    // Out of memory: the list stays as it was.
  }
}

void HalvaneAgent::report(PropertyDictionaryRef segmentReport) {
  sendReport(std::move(segmentReport), kSegmentReportCategory);
}

void HalvaneAgent::sendAggregatedReport() noexcept {
  std::shared_ptr<KxAggregator> current = aggregator();
  if (current) sendReport(current->aggregatedCallReport(), kCallReportCategory);
}

void HalvaneAgent::sendReport(PropertyDictionaryRef report, uint16_t category) noexcept {
  if (!report || report->empty()) return;
  try {
    post([instance = reportingObject(), report = std::move(report), category] {
      sendReportNow(instance.get(), report, category);
    });
  } catch (...) {
    // Out of memory: the report is lost.
  }
}

void HalvaneAgent::sendReportNow(HalvaneInstance* instance, const PropertyDictionaryRef& report,
                                 uint16_t category) noexcept {
  if (!report || report->empty()) return;
  HalvaneError error;
  const bool sent = instance != nullptr && reporting::callService("sendMessageWithCategory:type:payload:error:", false, [&] {
    return instance->sendMessageWithCategory_type_payload_error(category, 0, report, &error);
  });
  if (!sent) TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingKx, "sendAggregatedReport: error code %d.", error.code);
}

void HalvaneAgent::sendFinalReportsLater(std::shared_ptr<KxAggregator> last) noexcept {
  try {
    post([instance = reportingObject(), last = std::move(last)] {
      last->flushCurrentSegment();
      sendReportNow(instance.get(), last->aggregatedSegmentReport(), kSegmentReportCategory);
      sendReportNow(instance.get(), last->aggregatedCallReport(), kCallReportCategory);
    });
  } catch (...) {
    // Out of memory: the reports are lost.
  }
}

void HalvaneAgent::releaseReportingObject() noexcept {
  try {
    post([agent = shared_from_this()] { agent->setReportingObject(nullptr); });
  } catch (...) {
  }
}

}  // namespace tamsel
