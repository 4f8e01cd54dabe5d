#include "common/TimerThread.h"

#include "common/ThreadStart.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tamsel::queueing {

TimerThread& TimerThread::instance() noexcept {
  static TimerThread* timer = new TimerThread;
  return *timer;
}

TimerThread::Clock::time_point TimerThread::deadlineAfter(std::chrono::nanoseconds delay) noexcept {
  const Clock::time_point now = Clock::now();
  if (delay <= std::chrono::nanoseconds::zero()) return now;
  if (delay >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(delay);
}

bool TimerThread::later(const Entry& a, const Entry& b) noexcept {
  return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
}

bool TimerThread::add(Clock::time_point deadline, const std::shared_ptr<State>& state,
                      SerialQueue::Closure&& closure) noexcept {
  const std::string& label = state->label;
  try {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!ensureThread()) {
      // Once: without threads every delayed flush of the trace comes this way.
      static std::atomic<bool> reported{false};
      reportQueueProblemOnce(reported, label, "cannot start the timer thread, delayed closures are dropped");
      return false;
    }
    heap_.push_back(Entry{deadline, nextOrder_++, state, std::move(closure)});
    std::push_heap(heap_.begin(), heap_.end(), later);
    // Only a new earliest deadline changes how long the timer thread sleeps.
    if (heap_.front().order == nextOrder_ - 1) changed_.notify_one();
    return true;
  } catch (...) {
    reportQueueProblem(label, "out of memory, a delayed closure was dropped");
    return false;
  }
}

bool TimerThread::ensureThread() noexcept {
  if (!started_) started_ = startThread("tamsel-timer", [this]() noexcept { threadMain(); });
  return started_;
}

void TimerThread::afterForkInChild() noexcept {
  // The parent's timer thread may have been waiting on the condition: a new one for the child.
  new (&changed_) std::condition_variable;
  started_ = false;
  if (!heap_.empty() && !ensureThread()) reportQueueProblem("timer", "cannot start the timer thread after fork");
  mutex_.unlock();
}

void TimerThread::threadMain() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (heap_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // A copy: wait_until reads the deadline after it has released the lock, when an add may
    // have moved the heap's storage.
    const Clock::time_point earliest = heap_.front().deadline;
    if (earliest > Clock::now()) {
      changed_.wait_until(lock, earliest);
      continue;
    }
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Entry due = std::move(heap_.back());
    heap_.pop_back();
    // Submitted one at a time by this one thread, so queues see them in deadline order.
    lock.unlock();
    submit(due.state, std::move(due.closure));
    due = Entry{};  // the queue's state may end here, outside the lock
    lock.lock();
  }
}

}  // namespace tamsel::queueing
