// The aggregator's state, segment keys, flush and replacement of segments, and the call report.
#include <tamsel/aggregation/KxAggregator.h>

#include "common/AsciiCase.h"
#include "aggregation/AggregatorTrace.h"
#include "aggregation/KxAggregatorQueue.h"
#include "aggregation/ReportValues.h"
#include "aggregation/ReportingPeriod.h"
#include "aggregation/KxAggregatorState.h"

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
    : state_(std::make_unique<State>(interval, frequency, std::move(stateQueue), std::move(delegate))) {}

KxAggregator::~KxAggregator() = default;

int32_t KxAggregator::interval() const noexcept { return state_->interval_; }
int32_t KxAggregator::frequency() const noexcept { return state_->frequency_; }
bool KxAggregator::isStateQueueCurrent() const noexcept { return state_->stateQueue_->isCurrent(); }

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
  return aggregation::statisticsPeriod(state_->interval_, state_->frequency_);
}

// --- Connection state (calling threads, under the connection mutex) ---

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
  const std::lock_guard lock(state_->connectionMutex_);
  return changeDuplicationLocked(enabled);
}

bool KxAggregator::changeDuplicationLocked(bool enabled) noexcept {
  const bool changed = state_->isDuplicationEnabled_ != enabled;
  state_->isDuplicationEnabled_ = enabled;
  if (enabled) ++state_->switchIntoDupCount_;
  return changed;
}

std::string_view KxAggregator::interfaceTypeIndicator(bool local) const noexcept {
  const std::lock_guard lock(state_->connectionMutex_);
  return interfaceIndicator(local ? state_->localInterfaceType_ : state_->remoteInterfaceType_);
}

std::string_view KxAggregator::connectionTypeIndicator() const noexcept {
  const std::lock_guard lock(state_->connectionMutex_);
  return connectionIndicator(state_->connectionType_);
}

std::string_view KxAggregator::duplicationIndicator() const noexcept {
  const std::lock_guard lock(state_->connectionMutex_);
  return duplicationIndicatorFor(state_->isDuplicationEnabled_);
}

std::string KxAggregator::segmentKeyLocked() const {
  std::string key;
  key.reserve(7);
  key += interfaceIndicator(state_->localInterfaceType_);
  key += ':';
  key += interfaceIndicator(state_->remoteInterfaceType_);
  key += ':';
  key += connectionIndicator(state_->connectionType_);
  key += ':';
  key += duplicationIndicatorFor(state_->isDuplicationEnabled_);
  return key;
}

void KxAggregator::flushCurrentSegment() noexcept {
  post({.kind = aggregation::StateEvent::Kind::Flush});
}

void KxAggregator::reset() noexcept {
  const std::lock_guard lock(state_->connectionMutex_);
  submitReplacementLocked();
}

void KxAggregator::startNewSegment() noexcept {
  const std::lock_guard lock(state_->connectionMutex_);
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
  return state_->currentSegment_ ? state_->currentSegment_->duration() : 0;
}

void KxAggregator::runFlush() {
  if (!state_->currentSegmentKey_) return;
  const char* key = state_->currentSegmentKey_->c_str();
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
  if (state_->degradedVideoCounter_ != 0) {
    state_->currentSegment_->poorConnection()->addValue(state_->degradedVideoCounter_);
    state_->degradedVideoCounter_ = 0;
  }
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: Segment %s flushed", key);
}

void KxAggregator::runReplacement(std::string newKey) {
  PropertyDictionaryRef outgoing = state_->currentSegment_ ? state_->currentSegment_->segmentReport() : nullptr;
  if (const auto delegate = state_->delegate_.lock()) delegate->report(std::move(outgoing));
  state_->currentSegment_.reset();
  state_->currentSegmentLabel_.clear();
  std::optional<std::string> previousKey = std::move(state_->currentSegmentKey_);
  state_->currentSegmentKey_ = std::move(newKey);
  state_->currentSegment_ =
      CallSegment::initWithSegmentName_previousSegmentName_mode_deviceRole_transportType(
          *state_->currentSegmentKey_, previousKey, static_cast<uint16_t>(state_->callMode_),
          static_cast<uint16_t>(state_->callDeviceRole_), static_cast<uint16_t>(state_->callTransportType_));
  if (state_->currentSegment_) state_->currentSegmentLabel_ = segmentLabel(state_->currentSegment_.get());
  ++state_->numberOfSegments_;
  TAMSEL_AGGREGATOR_TRACE("KxAggregator: New key generated %s", state_->currentSegmentKey_->c_str());
}

PropertyDictionaryRef KxAggregator::aggregatedSegmentReport() noexcept {
  try {
    return onStateQueue([this]() -> PropertyDictionaryRef {
      return state_->currentSegment_ ? state_->currentSegment_->segmentReport() : nullptr;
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
  if (!state_->currentSegmentKey_) return nullptr;
  uint32_t switchIntoDupCount = 0;
  {
    const std::lock_guard lock(state_->connectionMutex_);
    switchIntoDupCount = state_->switchIntoDupCount_;
  }
  const uint32_t period = RTPeriod();
  const double usedTicks = state_->callAggregatedDurationTicks_;
  const bool anyUsed = state_->callAggregatedDurationTicks_ != 0;
  const double stallBase = period * static_cast<uint32_t>(state_->callAggregatedDurationTicks_);

  std::vector<PropertyDictionary::Entry> entries;
  entries.reserve(20);
  const auto integer = [&](const char* key, uint32_t value) {
    entries.emplace_back(key, PropertyValue::u32(value));
  };
  const auto computed = [&](const char* key, double value) {
    entries.emplace_back(key, reportNumber(value));
  };
  entries.emplace_back("LASTCONFIG", PropertyValue::string(*state_->currentSegmentKey_));
  integer("NUMSEGS", state_->numberOfSegments_);
  integer("DRTN", static_cast<uint32_t>(state_->callTotalDurationTicks_) * period);
  computed("ATXBR", shareOf(state_->callAverageTargetBitrate_, usedTicks, 1000, anyUsed));
  computed("ARBR", shareOf(state_->callAverageReceiveBitrate_, usedTicks, 1000, anyUsed));
  computed("ASBR", shareOf(state_->callAverageSendBitrate_, usedTicks, 1000, anyUsed));
  integer("MODE", state_->callMode_);
  integer("DEVROLE", state_->callDeviceRole_);
  integer("TT", state_->callTransportType_);
  integer("DUPSWCNT", switchIntoDupCount);
  integer("ERR", state_->callErrorCode_);
  integer("DERR", state_->callDetailedErrorCode_);
  computed("PCONMAX", period * state_->callPoorConnectionMaxLength_);
  integer("PCONFQ", state_->callPoorConnectionFrequency_);
  computed("PCONP", shareOf(state_->callPoorConnectionTotalLength_, usedTicks, 10000, anyUsed));
  computed("VSP", shareOf(state_->callTotalVideoStallTime_, stallBase, 10000, anyUsed));
  computed("VSMAX", state_->callMaxVideoStallInterval_ * 100);
  computed("ASP", shareOf(state_->callTotalAudioStallTime_, stallBase, 10000, anyUsed));
  computed("ASMAX", state_->callMaxAudioStallInterval_ * 100);
  computed("AEAP", shareOf(state_->callAverageAudioErasuresRate_, usedTicks, 1, anyUsed));
  return PropertyDictionary::make(std::move(entries));
}

}  // namespace tamsel
