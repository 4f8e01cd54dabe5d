// The aggregator of one test call, its recording delegate, and the messages that drive it.
#ifndef TAMSEL_TESTS_AGGREGATION_AGGREGATORDRIVER_H
#define TAMSEL_TESTS_AGGREGATION_AGGREGATORDRIVER_H

#include <tamsel/aggregation/KxAggregator.h>

#include "ReportChecks.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::tests {

// Keeps every segment report it is handed, null ones included.
class RecordingDelegate : public KxAggregatorDelegate {
 public:
  void report(PropertyDictionaryRef segmentReport) override {
    const std::lock_guard lock(mutex_);
    reports_.push_back(std::move(segmentReport));
    arrived_.notify_all();
  }
  std::vector<PropertyDictionaryRef> reports() const {
    const std::lock_guard lock(mutex_);
    return reports_;
  }
  // The reports once there are at least `count` (or what there is after a generous wait that
  // only keeps a broken build from hanging).
  std::vector<PropertyDictionaryRef> waitForReports(std::size_t count) const {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return reports_.size() >= count; });
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<PropertyDictionaryRef> reports_;
};

// Message categories and types the aggregator consumes.
inline constexpr uint16_t kVideoPaused = 8;
inline constexpr uint16_t kModeRoleTransport = 29;
inline constexpr uint16_t kVideoProperties = 30;
inline constexpr uint16_t kRealTimeStats = 33;
inline constexpr uint16_t kCallEndError = 39;
inline constexpr uint16_t kConnection = 51;
inline constexpr uint16_t kDuplication = 55;

// A test's aggregator, its delegate, and the messages that drive it.
class AggregatorDriver {
 public:
  AggregatorDriver()
      : delegate_(std::make_shared<RecordingDelegate>()),
        aggregator_(KxAggregator::initWithDelegate(delegate_)) {
    EXPECT_NE(aggregator_, nullptr);
  }
  ~AggregatorDriver() { drain(); }

  KxAggregator& aggregator() { return *aggregator_; }
  const std::shared_ptr<KxAggregator>& aggregatorRef() { return aggregator_; }
  RecordingDelegate& delegate() { return *delegate_; }

  void send(uint16_t category, uint16_t type, PropertyDictionaryRef payload = nullptr) {
    aggregator_->processEventWithCategory_type_payload(category, type, std::move(payload));
  }
  void connect(const std::string& connection, const std::string& local,
               const std::string& remote) {
    send(kConnection, 0,
         dict({{"ConnectionType", PropertyValue::string(connection)},
               {"LocalInterfaceType", PropertyValue::string(local)},
               {"RemoteInterfaceType", PropertyValue::string(remote)}}));
  }
  void stats(Entries entries = {}) { send(kRealTimeStats, 0, dict(std::move(entries))); }
  void degraded(bool on) { send(kVideoPaused, 4, dict({{"Degr", PropertyValue::boolean(on)}})); }
  void width(int32_t value) { send(kVideoProperties, 0, dict({{"Width", PropertyValue::i32(value)}})); }
  void duplication(bool on) { send(kDuplication, on ? 0 : 1); }

  // Waits until the state queue has run everything submitted so far.
  void drain() { aggregator_->aggregatedSegmentReport(); }

  // The end of a call as an owner runs it.
  std::pair<PropertyDictionaryRef, PropertyDictionaryRef> endCall() {
    aggregator_->flushCurrentSegment();
    auto segment = aggregator_->aggregatedSegmentReport();
    auto call = aggregator_->aggregatedCallReport();
    return {segment, call};
  }

 private:
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<KxAggregator> aggregator_;
};

}  // namespace tamsel::tests

#endif
