// Keyed timing collections: the intervals of a connection's progress, measured under small
// integer keys on the process-wide monotonic clock, in seconds.
//
// A collection keeps, per key, the last interval and the sum of all completed intervals. Start and
// stop times are read on the caller's thread, so they are the moments of the calls; the changes
// are applied on the collection's own serial queue, and queries wait for that queue, so a query
// sees every change submitted before it (from any thread, in the order they reached the queue).
// A collection's queue is a strand of the shared worker pool: an idle collection owns no thread.
#ifndef TAMSEL_TIMING_TIMINGCOLLECTION_H
#define TAMSEL_TIMING_TIMINGCOLLECTION_H

#include <tamsel/common/Export.h>
#include <tamsel/common/SerialQueue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tamsel {

// One key's timing. Times are seconds of the monotonic clock, in single precision: after a day
// of uptime an interval is resolved to a few milliseconds.
//
// Not synchronised: a collection reads and writes its instances only on its queue. Every member
// is constant time and never throws.
class TAMSEL_EXPORT TimingInstance {
 public:
  // A new instance with start and stop set to t, total 0, not running. Null only when memory is
  // exhausted.
  static std::shared_ptr<TimingInstance> createTimingInstanceWithStartTime(float t) noexcept;

  float startTiming() const noexcept { return startTiming_; }
  void setStartTiming(float startTiming) noexcept { startTiming_ = startTiming; }
  // Equal to the start while running.
  float stopTiming() const noexcept { return stopTiming_; }
  void setStopTiming(float stopTiming) noexcept { stopTiming_ = stopTiming; }
  // Sum of all completed intervals.
  float totalTime() const noexcept { return totalTime_; }
  void setTotalTime(float totalTime) noexcept { totalTime_ = totalTime; }
  // Started and not yet stopped.
  bool isRunning() const noexcept { return isRunning_; }
  void setIsRunning(bool isRunning) noexcept { isRunning_ = isRunning; }

  // Stop minus start as "%f" (POSIX locale, so the decimal point is always "."). Empty only when
  // memory is exhausted.
  std::string description() const noexcept;

  explicit TimingInstance(float t) noexcept : startTiming_(t), stopTiming_(t) {}

 private:
  float startTiming_ = 0.0f;
  float stopTiming_ = 0.0f;
  float totalTime_ = 0.0f;
  bool isRunning_ = false;
};

// Every member may be called from any thread, concurrently. Keys are any signed 32-bit values
// (negative ones included); a key never used reads as absent. Synchronous members must not be
// called from a closure running on the collection's own queue (that aborts the process, naming
// the queue). Nothing throws; a change that cannot be submitted or applied (memory or threads
// exhausted) is dropped, and a query that cannot run answers as for an absent key.
class TAMSEL_EXPORT TimingCollection : public std::enable_shared_from_this<TimingCollection> {
 public:
  // A new empty collection with its queue "org.drevin.Korvo.TimingCollection". Null only when
  // memory is exhausted. Pending changes keep the collection alive until they have run. A caller
  // that may hold a null collection tests it itself: every member needs a live object.
  static std::shared_ptr<TimingCollection> init() noexcept;

  // Asynchronous: each costs one clock reading and one submission on the caller's thread, plus
  // a DEBUG diagnostic ("<address> Started timing for key <key>" / "... Stopped ...") that is only
  // formatted when the trace takes DEBUG.
  //
  // Starts (or restarts) the key: start and stop become now, the total is kept.
  void startTimingForKey(int32_t key) noexcept;
  // Stops a running key: stop becomes now and the interval is added to the total. A key that is
  // not running gains nothing; a key without timing is left absent.
  void stopTimingForKey(int32_t key) noexcept;
  // Replaces the key's timing by a stopped one whose last interval is `time` and total 0.
  void setTiming_forKey(float time, int32_t key) noexcept;
  // Makes the key absent.
  void removeTimingForKey(int32_t key) noexcept;

  // Synchronous: each waits for the changes submitted before it.
  //
  // False only while a key's first interval is under way (running with a total of exactly 0);
  // true otherwise, also for an absent key.
  bool isValidTimingForKey(int32_t key) noexcept;
  // The last interval (stop minus start): 0 while an interval runs or for an absent key.
  float timingForKey(int32_t key) noexcept;
  // The sum of the completed intervals; 0 for an absent key.
  float totalTimeForKey(int32_t key) noexcept;
  bool hasKey(int32_t key) noexcept;
  // The keys in ascending order with their last intervals: "{}" or "{2 = 3.500000, 7 = 0.250000}".
  std::string description() noexcept;

  ~TimingCollection();
  TimingCollection(const TimingCollection&) = delete;
  TimingCollection& operator=(const TimingCollection&) = delete;

 private:
  using Entry = std::pair<int32_t, std::shared_ptr<TimingInstance>>;
  // Sorted by key; only read and written on the queue.
  using Timings = std::vector<Entry>;

  explicit TimingCollection(std::shared_ptr<SerialQueue> queue);
  void submit(std::function<void(Timings&)> change) noexcept;
  const TimingInstance* find(int32_t key) const noexcept;

  Timings timings_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace tamsel

#endif
