// The aggregator's state, segment keys, flush and replacement of segments, and the call report.
#include <tamsel/aggregation/KxAggregator.h>

#include "common/AsciiCase.h"
#include "aggregation/AggregatorTrace.h"
#include "aggregation/KxAggregatorQueue.h"
#include "aggregation/ReportValues.h"
#include "aggregation/ReportingPeriod.h"
#include "aggregation/StateInbox.h"

#include <cstdio>
#include <new>
#include <vector>

namespace tamsel {

KxAggregatorDelegate::~KxAggregatorDelegate() = default;

namespace {

std::string_view interfaceIndicator(const std::optional<std::string>& type) noexcept {
  if (!type || equalsIgnoringAsciiCase(*type, "NonCellular")) return "W";
  if (equalsIgnoringAsciiCase(*type, "LTE")) return "F";
  return "S";
}

std::string_view connectionIndicator(const std::optional<std::string>& type) noexcept {
  return !type || equalsIgnoringAsciiCase(*type, "p2p") ? "P" : "R";
}

std::string_view duplicationIndicatorFor(bool enabled) noexcept { return enabled ? "D" : "N"; }

// Identifies a segment object in the per-message trace.
std::string segmentLabel(const CallSegment* segment) {
  char text[48];
  std::snprintf(text, sizeof text, "CallSegment %p", static_cast<const void*>(segment));
  return text;
}

}  // namespace

KxAggregator::KxAggregator(ConstructionKey, std::weak_ptr<KxAggregatorDelegate> delegate,
                           std::shared_ptr<SerialQueue> stateQueue, int32_t interval,
                           int32_t frequency)
    : interval_(interval),
      frequency_(frequency),
      stateQueue_(std::move(stateQueue)),
      delegate_(std::move(delegate)),
      inbox_(std::make_unique<aggregation::StateInbox>()) {}

KxAggregator::~KxAggregator() = default;

std::shared_ptr<KxAggregator> KxAggregator::initWithDelegate(
    std::weak_ptr<KxAggregatorDelegate> delegate) noexcept {
  try {
    const aggregation::ReportingPeriod period = aggregation::readReportingDefaults();
    auto queue = SerialQueue::create("org.drevin" ".Korvo.AggregatorStateQueue");
    if (!queue) return nullptr;
    return std::make_shared<KxAggregator>(ConstructionKey{}, std::move(delegate), std::move(queue),
                                          period.interval, period.frequency);
  } catch (...) {
    return nullptr;
  }
}

uint32_t KxAggregator::RTPeriod() const noexcept {
  return aggregation::statisticsPeriod(interval_, frequency_);
}

// --- Connection state (calling threads, under connectionMutex_) ---

bool KxAggregator::didUpdateStringFrom_toString(std::optional<std::string>* field,
                                                std::optional<std::string_view> value) noexcept {
  if (!field) return false;
  if (*field && value && equalsIgnoringAsciiCase(**field, *value)) return false;
  try {
    if (value) {
      field->emplace(*value);
    } else {
      field->reset();
    }
  } catch (const std::bad_alloc&) {
    return false;  // the field keeps its old value
  }
  return true;
}

bool KxAggregator::changeDuplication(bool enabled) noexcept {
  const std::lock_guard lock(connectionMutex_);
  return changeDuplicationLocked(enabled);
}

bool KxAggregator::changeDuplicationLocked(bool enabled) noexcept {
  const bool changed = isDuplicationEnabled_ != enabled;
  isDuplicationEnabled_ = enabled;
  if (enabled) ++switchIntoDupCount_;
  return changed;
}

std::string_view KxAggregator::interfaceTypeIndicator(bool local) const noexcept {
  const std::lock_guard lock(connectionMutex_);
  return interfaceIndicator(local ? localInterfaceType_ : remoteInterfaceType_);
}

std::string_view KxAggregator::connectionTypeIndicator() const noexcept {
  const std::lock_guard lock(connectionMutex_);
  return connectionIndicator(connectionType_);
}

std::string_view KxAggregator::duplicationIndicator() const noexcept {
  const std::lock_guard lock(connectionMutex_);
  return duplicationIndicatorFor(isDuplicationEnabled_);
}

std::string KxAggregator::segmentKeyLocked() const {
  std::string key;
  key.reserve(7);
  key += interfaceIndicator(localInterfaceType_);
  key += ':';
  key += interfaceIndicator(remoteInterfaceType_);
  key += ':';
  key += connectionIndicator(connectionType_);
  key += ':';
  key += duplicationIndicatorFor(isDuplicationEnabled_);
  return key;
}

void KxAggregator::flushCurrentSegment() noexcept {
  post({.kind = aggregation::StateEvent::Kind::Flush});
}

void KxAggregator::reset() noexcept {
  const std::lock_guard lock(connectionMutex_);
  submitReplacementLocked();
}

void KxAggregator::startNewSegment() noexcept {
  const std::lock_guard lock(connectionMutex_);
  startNewSegmentLocked();
}

void KxAggregator::startNewSegmentLocked() noexcept {
  flushCurrentSegment();
  submitReplacementLocked();
}

// The key is built here, from the configuration as the triggering event left it; a later event
// changing the fields before the closure runs builds its own key for its own replacement.
void KxAggregator::submitReplacementLocked() noexcept {
  try {
    post({.kind = aggregation::StateEvent::Kind::Replacement, .newKey = segmentKeyLocked()});
  } catch (const std::bad_alloc&) {
  }
}

// --- State queue ---

int32_t KxAggregator::currentSegmentDuration() const noexcept {
  return currentSegment_ ? currentSegment_->duration() : 0;
}

void KxAggregator::runFlush() {
  if (!currentSegmentKey_) return;
  const char* key = currentSegmentKey_->c_str();
  const int32_t duration = currentSegmentDuration();
  if (duration <= 1) {
    TAMSEL_AGGREGATOR_TRACE("KxAggregator: Segment %s has too few events %d. Ignoring its stats",
                            key, duration);
    return;
  }
  TAMSEL_AGGREGATOR_TRACE(
      "KxAggregator: Segment event counter is %d, saving the stats for the segment %s", duration,
      key);
  // Closes a degraded-video run still going on; its length does not count as a finished run.
  if (degradedVideoCounter_ != 0) {
    currentSegment_->poorConnection()->addValue(degradedVideoCounter_);
    degradedVideoCounter_ = 0;
  }
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: Segment %s flushed", key);
}

void KxAggregator::runReplacement(std::string newKey) {
  PropertyDictionaryRef outgoing = currentSegment_ ? currentSegment_->segmentReport() : nullptr;
  if (const auto delegate = delegate_.lock()) delegate->report(std::move(outgoing));
  currentSegment_.reset();
  currentSegmentLabel_.clear();
  std::optional<std::string> previousKey = std::move(currentSegmentKey_);
  currentSegmentKey_ = std::move(newKey);
  currentSegment_ =
      CallSegment::initWithSegmentName_previousSegmentName_mode_deviceRole_transportType(
          *currentSegmentKey_, previousKey, static_cast<uint16_t>(callMode_),
          static_cast<uint16_t>(callDeviceRole_), static_cast<uint16_t>(callTransportType_));
  if (currentSegment_) currentSegmentLabel_ = segmentLabel(currentSegment_.get());
  ++numberOfSegments_;
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: New key generated %s", currentSegmentKey_->c_str());
}

PropertyDictionaryRef KxAggregator::aggregatedSegmentReport() noexcept {
  try {
    return onStateQueue([this]() -> PropertyDictionaryRef {
      return currentSegment_ ? currentSegment_->segmentReport() : nullptr;
    });
  } catch (...) {
    return nullptr;
  }
}

PropertyDictionaryRef KxAggregator::aggregatedCallReport() noexcept {
  try {
    return onStateQueue([this] { return buildCallReport(); });
  } catch (...) {
    return nullptr;
  }
}

PropertyDictionaryRef KxAggregator::buildCallReport() {
  using aggregation::reportNumber;
  using aggregation::shareOf;
  if (!currentSegmentKey_) return nullptr;
  uint32_t switchIntoDupCount = 0;
  {
    const std::lock_guard lock(connectionMutex_);
    switchIntoDupCount = switchIntoDupCount_;
  }
  const uint32_t period = RTPeriod();
  const double usedTicks = callAggregatedDurationTicks_;
  const bool anyUsed = callAggregatedDurationTicks_ != 0;
  const double stallBase = period * static_cast<uint32_t>(callAggregatedDurationTicks_);

  std::vector<PropertyDictionary::Entry> entries;
  entries.reserve(20);
  const auto integer = [&](const char* key, uint32_t value) {
    entries.emplace_back(key, PropertyValue::u32(value));
  };
  const auto computed = [&](const char* key, double value) {
    entries.emplace_back(key, reportNumber(value));
  };
  entries.emplace_back("LASTCONFIG", PropertyValue::string(*currentSegmentKey_));
  integer("NUMSEGS", numberOfSegments_);
  integer("DRTN", static_cast<uint32_t>(callTotalDurationTicks_) * period);
  computed("ATXBR", shareOf(callAverageTargetBitrate_, usedTicks, 1000, anyUsed));
  computed("ARBR", shareOf(callAverageReceiveBitrate_, usedTicks, 1000, anyUsed));
  computed("ASBR", shareOf(callAverageSendBitrate_, usedTicks, 1000, anyUsed));
  integer("MODE", callMode_);
  integer("DEVROLE", callDeviceRole_);
  integer("TT", callTransportType_);
  integer("DUPSWCNT", switchIntoDupCount);
  integer("ERR", callErrorCode_);
  integer("DERR", callDetailedErrorCode_);
  computed("PCONMAX", period * callPoorConnectionMaxLength_);
  integer("PCONFQ", callPoorConnectionFrequency_);
  computed("PCONP", shareOf(callPoorConnectionTotalLength_, usedTicks, 10000, anyUsed));
  computed("VSP", shareOf(callTotalVideoStallTime_, stallBase, 10000, anyUsed));
  computed("VSMAX", callMaxVideoStallInterval_ * 100);
  computed("ASP", shareOf(callTotalAudioStallTime_, stallBase, 10000, anyUsed));
  computed("ASMAX", callMaxAudioStallInterval_ * 100);
  computed("AEAP", shareOf(callAverageAudioErasuresRate_, usedTicks, 1, anyUsed));
  return PropertyDictionary::make(std::move(entries));
}

}  // namespace tamsel
