// Per-call aggregation of a video call's statistics into call segments and a call summary.
//
// A KxAggregator is fed every message of a call (processEventWithCategory_type_payload). It keeps
// one current CallSegment, named by a configuration key built from the local and remote
// interface types, the connection type and the duplication state ("W:F:P:N"). A connection or
// duplication change reports the outgoing segment to the delegate and starts a new one; at the
// end of the call the owner takes the last segment report and the call report.
//
// Threads: every member may be called from any thread unless its comment says otherwise.
// Segment state lives on the aggregator's own state queue (a strand over the shared worker pool,
// so an aggregator owns no thread); the operations that change it queue the change, in order,
// and return at once. Diagnostics go to the trace at level 8 only. Nothing here throws; when memory runs out a
// closure or a report is dropped.
#ifndef TAMSEL_AGGREGATION_KXAGGREGATOR_H
#define TAMSEL_AGGREGATION_KXAGGREGATOR_H

#include <tamsel/aggregation/CallSegment.h>
#include <tamsel/common/Export.h>
#include <tamsel/common/PropertyValue.h>
#include <tamsel/common/SerialQueue.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

namespace aggregation {  // internal
struct RealTimeStats;
struct StateEvent;
}  // namespace aggregation

// Receives the segment reports of an aggregator.
class TAMSEL_EXPORT KxAggregatorDelegate {
 public:
  virtual ~KxAggregatorDelegate();
  // A replaced segment's report, or null when there was no segment or it had fewer than 2 ticks.
  // Called on the aggregator's state queue; it may call the aggregator's report getters.
  virtual void report(PropertyDictionaryRef segmentReport) = 0;
};

// A weak reference to an object: it never keeps the object alive and gives null once it is gone.
// Any thread.
template <class T>
class KxWeakObjectHolder {
 public:
  // A holder of a weak reference to object; null when object is null (there is no holder
  // without an object) or memory is exhausted.
  static std::shared_ptr<KxWeakObjectHolder> weakObjectHolderWithObject(
      const std::shared_ptr<T>& object) noexcept {
    return initWithObject(object);
  }
  static std::shared_ptr<KxWeakObjectHolder> initWithObject(
      const std::shared_ptr<T>& object) noexcept {
    if (!object) return nullptr;
    try {
      return std::make_shared<KxWeakObjectHolder>(ConstructionKey{}, object);
    } catch (...) {
      return nullptr;
    }
  }
  // A holder needs an object: plain creation is a programming error and gives null.
  static std::shared_ptr<KxWeakObjectHolder> init() noexcept { return nullptr; }

  // The object while it exists, else null.
  std::shared_ptr<T> strong() const noexcept { return weakObject_.lock(); }

  class ConstructionKey {
    friend class KxWeakObjectHolder;
    ConstructionKey() = default;
  };
  KxWeakObjectHolder(ConstructionKey, const std::shared_ptr<T>& object) noexcept
      : weakObject_(object) {}

 private:
  std::weak_ptr<T> weakObject_;
};

class TAMSEL_EXPORT KxAggregator : public std::enable_shared_from_this<KxAggregator> {
 public:
  // A new aggregator without a segment. The delegate is not owned: a delegate that is gone
  // receives nothing. Reads the reporting interval and frequency once (reportingGetDefaults)
  // and creates the state queue "org.drevin.Korvo.AggregatorStateQueue". Null only when memory
  // is exhausted.
  static std::shared_ptr<KxAggregator> initWithDelegate(
      std::weak_ptr<KxAggregatorDelegate> delegate) noexcept;

  // Feeds one message of the call. Connection establishment (category 51, type 0) and
  // duplication changes (category 55) are tested here, on the calling thread, and start a new
  // segment when they change the configuration; the other consumed messages (8/4, 29, 30/0, 33,
  // 39/1) queue one change for the state queue. Everything else is ignored. Messages are
  // applied in the order of the calls. A payload value of the wrong kind reads as absent (0,
  // false or none). Cost on the calling thread: the dispatch and one closure.
  void processEventWithCategory_type_payload(uint16_t category, uint16_t type,
                                             PropertyDictionaryRef payload) noexcept;

  // The updates behind processEventWithCategory_type_payload; each queues one change for the
  // state queue (no allocation while the queue keeps up) and returns at once.
  void updateRTStats(PropertyDictionaryRef payload) noexcept;
  void updateVideoResolution(PropertyDictionaryRef payload) noexcept;
  void updatePauseVideo(PropertyDictionaryRef payload) noexcept;
  void updateRoleModeTransport_deviceRole_transportType(uint16_t mode, uint16_t deviceRole,
                                                        uint16_t transportType) noexcept;
  void updateErrorCode(PropertyDictionaryRef payload) noexcept;

  // Submits the flush of the current segment: a degraded-video run still going on is closed
  // into its poor-connection histogram. Returns at once.
  void flushCurrentSegment() noexcept;
  // Submits the replacement of the current segment: the delegate receives the outgoing report,
  // then a segment named by the key of the configuration as it is now (at this call) starts.
  // Returns at once.
  void reset() noexcept;
  // flushCurrentSegment followed by reset.
  void startNewSegment() noexcept;

  // The current segment's report, or null without a segment or with fewer than 2 ticks. Waits
  // until the state queue has run everything submitted before this call (a final flush
  // included); on the state queue itself it reads the segment directly.
  PropertyDictionaryRef aggregatedSegmentReport() noexcept;
  // The 20-entry call report, or null when no segment was ever started. Waits like
  // aggregatedSegmentReport, so it reflects every earlier message and the final flush.
  PropertyDictionaryRef aggregatedCallReport() noexcept;

  // True when the calling thread runs one of the state queue's closures (a delegate's report, or
  // whatever the last reference a state-queue closure held lets go).
  bool isStateQueueCurrent() const noexcept;

  // interval x frequency, unsigned 32-bit.
  uint32_t RTPeriod() const noexcept;
  int32_t interval() const noexcept;
  int32_t frequency() const noexcept;

  // Sets the duplication state; gives true when it changed. Every call with true counts one
  // switch into duplication, changed or not. Does not start a segment.
  bool changeDuplication(bool enabled) noexcept;

  // The field takes a copy of value unless it already holds a value equal to it ignoring case;
  // gives true when it was changed. A field that holds none always changes (to value, possibly
  // none). A null field gives false. Pure: the caller serialises access to the field.
  static bool didUpdateStringFrom_toString(std::optional<std::string>* field,
                                           std::optional<std::string_view> value) noexcept;

  // "W" (non-cellular or absent), "F" (LTE) or "S" for the local (true) or remote interface.
  std::string_view interfaceTypeIndicator(bool local) const noexcept;
  // "P" (p2p or absent) or "R".
  std::string_view connectionTypeIndicator() const noexcept;
  // "D" (duplication on) or "N".
  std::string_view duplicationIndicator() const noexcept;

  ~KxAggregator();
  KxAggregator(const KxAggregator&) = delete;
  KxAggregator& operator=(const KxAggregator&) = delete;

  class ConstructionKey {
    friend class KxAggregator;
    ConstructionKey() = default;
  };
  KxAggregator(ConstructionKey, std::weak_ptr<KxAggregatorDelegate> delegate,
               std::shared_ptr<SerialQueue> stateQueue, int32_t interval, int32_t frequency);

  // The aggregator's state: an opaque type of the library's own.
  struct State;

 private:
  // Calling-thread side: the connection and duplication changes. The *Locked members need the
  // state's connection mutex.
  void processConnectionChange(const PropertyDictionary* payload) noexcept;
  void processDuplicationChange(uint16_t type) noexcept;
  bool changeDuplicationLocked(bool enabled) noexcept;
  std::string segmentKeyLocked() const;
  void startNewSegmentLocked() noexcept;
  void submitReplacementLocked() noexcept;
  // Queues a state change for the state queue, in order after every earlier one.
  void post(aggregation::StateEvent&& event) noexcept;
  template <class F>
  auto onStateQueue(F&& work);

  // State-queue side: the drain of the inbox, and the application of each kind of event.
  void drainInbox();
  void apply(aggregation::StateEvent& event);
  void runFlush();
  void runReplacement(std::string newKey);
  void runRTStats(const PropertyDictionary* payload);
  void applyRealTimeStats(CallSegment& segment, const aggregation::RealTimeStats& stats);
  void updateDegradedVideoRun(CallSegment& segment);
  void runVideoResolution(const PropertyDictionary* payload);
  void runPauseVideo(const PropertyDictionary* payload);
  void runRoleModeTransport(uint16_t mode, uint16_t deviceRole, uint16_t transportType);
  void runErrorCode(const PropertyDictionary* payload);
  PropertyDictionaryRef buildCallReport();
  int32_t currentSegmentDuration() const noexcept;

  // Everything the aggregator holds, defined inside the library.
  const std::unique_ptr<State> state_;
};

}  // namespace tamsel

#endif
