/*
 * Runs a session's periodic tasks as a chain of delayed blocks on its serial queue, each tick
 * scheduling the next. The mutex guards the task table and the timer's state, while tasks and the
 * send callback run outside it on copies. Nothing cancels a queued tick; a changed generation_
 * makes it return without effect.
 */
#include "LogTimer.h"

#include <vector>

namespace halvane {

LogTimer::LogTimer(std::shared_ptr<tamsel::SerialQueue> queue, double timeScale, Send send)
    : queue_(std::move(queue)), timeScale_(timeScale), send_(std::move(send)) {}

bool LogTimer::registerTask(int32_t module, bool needToUpdate, bool needToReport,
                            tamsel::HalvanePeriodicTaskBlock block) {
  std::lock_guard lock(mutex_);
  tasks_.insert_or_assign(module, Task{needToUpdate, needToReport, std::move(block)});
  return true;
}

bool LogTimer::unregisterTask(int32_t module) {
  std::lock_guard lock(mutex_);
  return tasks_.erase(module) > 0;
}

void LogTimer::start(int32_t interval, int32_t multiplier, uint16_t category, uint16_t type) {
  std::lock_guard lock(mutex_);
  ++generation_;
  // generation_ has already moved on, so returning here stops a running timer.
  if (interval < 1) return;
  period_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(static_cast<double>(interval) * timeScale_));
  multiplier_ = multiplier < 1 ? 1 : multiplier;
  category_ = category;
  type_ = type;
  ticks_ = 0;
  scheduleLocked(std::chrono::steady_clock::now() + period_);
}

void LogTimer::stop() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

// Ticks keep to a fixed grid from the start, so a slow task does not make the timer drift.
void LogTimer::scheduleLocked(std::chrono::steady_clock::time_point at) {
  next_ = at;
  queue_->after(at - std::chrono::steady_clock::now(),
                [weak = weak_from_this(), generation = generation_] {
                  if (auto timer = weak.lock()) timer->tick(generation);
                });
}

void LogTimer::tick(uint64_t generation) {
  std::vector<Task> update;
  std::vector<Task> report;
  uint16_t category = 0;
  uint16_t type = 0;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    // With a multiplier of 3, ticks 3, 6 and 9 report.
    const bool reporting = ++ticks_ % static_cast<uint64_t>(multiplier_) == 0;
    for (const auto& [module, task] : tasks_) {
      if (task.needToUpdate) update.push_back(task);
      if (reporting && task.needToReport) report.push_back(task);
    }
    category = category_;
    type = type_;
    auto next = next_ + period_;
    // A tick that is more than a period late starts a new grid from now instead of firing a burst
    // to catch up.
    if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now() + period_;
    scheduleLocked(next);
  }
  // Since these are copies, a task may register, unregister or stop from inside its block, but one
  // unregistered meanwhile can still be called once more.
  for (const auto& task : update)
    if (task.block) task.block(tamsel::MutablePropertyDictionary::make());
  if (report.empty()) return;
  auto values = tamsel::MutablePropertyDictionary::make();
  for (const auto& task : report)
    if (task.block) task.block(values);
  send_(category, type, values->snapshot());
}

}  // namespace halvane
