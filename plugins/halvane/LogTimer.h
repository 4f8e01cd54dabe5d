// Periodic tasks and the log timer of one session, run on the session's serial queue.
//
// Every `interval` seconds (times the time scale) the timer calls each task registered with
// needToUpdate with a dictionary of its own; every interval x multiplier seconds it calls each
// task registered with needToReport with one shared dictionary and sends what they filled as one
// message of the timer's category and type. Tasks are called in the order of their modules,
// never under a lock. Every member may be called from any thread.
#ifndef HALVANE_LOGTIMER_H
#define HALVANE_LOGTIMER_H

#include <tamsel/common/SerialQueue.h>
#include <tamsel/reporting/Halvane.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace halvane {

class LogTimer : public std::enable_shared_from_this<LogTimer> {
 public:
  using Send = std::function<void(uint16_t category, uint16_t type, const tamsel::PropertyDictionaryRef& payload)>;

  LogTimer(std::shared_ptr<tamsel::SerialQueue> queue, double timeScale, Send send);

  // A second registration of a module replaces the first. Always true.
  bool registerTask(int32_t module, bool needToUpdate, bool needToReport, tamsel::HalvanePeriodicTaskBlock block);
  // True when the module had a task.
  bool unregisterTask(int32_t module);
  // Replaces a running timer. An interval below 1 stops it; a multiplier below 1 counts as 1.
  void start(int32_t interval, int32_t multiplier, uint16_t category, uint16_t type);
  void stop();

 private:
  struct Task {
    bool needToUpdate;
    bool needToReport;
    tamsel::HalvanePeriodicTaskBlock block;
  };
  void scheduleLocked(std::chrono::steady_clock::time_point at);
  void tick(uint64_t generation);

  const std::shared_ptr<tamsel::SerialQueue> queue_;
  const double timeScale_;
  const Send send_;
  std::mutex mutex_;
  std::map<int32_t, Task> tasks_;
  uint64_t generation_ = 0;  // a start or stop makes earlier ticks void
  std::chrono::nanoseconds period_{0};
  std::chrono::steady_clock::time_point next_{};
  int32_t multiplier_ = 1;
  uint16_t category_ = 0;
  uint16_t type_ = 0;
  uint64_t ticks_ = 0;
};

}  // namespace halvane

#endif
