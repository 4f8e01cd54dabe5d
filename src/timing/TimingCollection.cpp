#include <tamsel/timing/TimingCollection.h>

#include "platform/Preferences.h"
#include "timing/Micro.h"
#include "trace/Emit.h"

#include <algorithm>
#include <new>

namespace tamsel {
namespace {

// Room for the keys the reporting entry points name; the table grows beyond that as needed.
constexpr std::size_t kInitialCapacity = 15;

float now() noexcept { return static_cast<float>(timing::micro()); }

// Runs a query on the queue; when it cannot run (memory or threads exhausted) the answer is that
// of an absent key.
template <class Result, class Query>
Result ask(SerialQueue& queue, Result absent, Query&& query) noexcept {
  try {
    return queue.syncValue(query);
  } catch (...) {
    return absent;
  }
}

template <class Table>
auto lowerBound(Table& timings, int32_t key) {
  return std::lower_bound(timings.begin(), timings.end(), key,
                          [](const auto& entry, int32_t wanted) { return entry.first < wanted; });
}

template <class Table>
auto findEntry(Table& timings, int32_t key) {
  auto at = lowerBound(timings, key);
  return (at != timings.end() && at->first == key) ? at : timings.end();
}

void store(std::vector<std::pair<int32_t, std::shared_ptr<TimingInstance>>>& timings, int32_t key,
           std::shared_ptr<TimingInstance> instance) {
  auto at = lowerBound(timings, key);
  if (at != timings.end() && at->first == key) {
    at->second = std::move(instance);
  } else {
    timings.emplace(at, key, std::move(instance));
  }
}

}  // namespace

std::shared_ptr<TimingCollection> TimingCollection::init() noexcept {
  try {
    auto queue = SerialQueue::create(std::string(platform::kEngineDomain) + ".TimingCollection");
    return std::shared_ptr<TimingCollection>(new TimingCollection(std::move(queue)));
  } catch (...) {
    return nullptr;
  }
}

TimingCollection::TimingCollection(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {
  timings_.reserve(kInitialCapacity);
}

TimingCollection::~TimingCollection() = default;

void TimingCollection::submit(std::function<void(Timings&)> change) noexcept {
  try {
    // The closure holds the collection until it has run.
    queue_->async([self = shared_from_this(), change = std::move(change)] {
      try {
        change(self->timings_);
      } catch (const std::bad_alloc&) {
      }
    });
  } catch (...) {
    // Not submitted (memory or threads exhausted): the change is dropped.
  }
}

const TimingInstance* TimingCollection::find(int32_t key) const noexcept {
  const auto at = findEntry(timings_, key);
  return at != timings_.end() ? at->second.get() : nullptr;
}

void TimingCollection::startTimingForKey(int32_t key) noexcept {
  const float time = now();
  submit([time, key](Timings& timings) {
    const auto at = findEntry(timings, key);
    if (at != timings.end()) {
      at->second->setStartTiming(time);
      at->second->setStopTiming(time);
      at->second->setIsRunning(true);
      return;
    }
    auto instance = TimingInstance::createTimingInstanceWithStartTime(time);
    if (instance == nullptr) return;
    instance->setIsRunning(true);
    store(timings, key, std::move(instance));
  });
  TAMSEL_EMIT(trace::kLevelDebug, trace::kFileTimingCollection, "%p Started timing for key %d",
              static_cast<const void*>(this), key);
}

void TimingCollection::stopTimingForKey(int32_t key) noexcept {
  const float time = now();
  submit([time, key](Timings& timings) {
    const auto at = findEntry(timings, key);
    if (at == timings.end()) return;
    TimingInstance& instance = *at->second;
    if (instance.isRunning()) {
      instance.setStopTiming(time);
      instance.setTotalTime(instance.totalTime() + (time - instance.startTiming()));
    }
    instance.setIsRunning(false);
  });
  TAMSEL_EMIT(trace::kLevelDebug, trace::kFileTimingCollection, "%p Stopped timing for key %d",
              static_cast<const void*>(this), key);
}

void TimingCollection::setTiming_forKey(float time, int32_t key) noexcept {
  submit([time, key](Timings& timings) {
    auto instance = TimingInstance::createTimingInstanceWithStartTime(0.0f);
    if (instance == nullptr) return;
    instance->setStopTiming(time);
    store(timings, key, std::move(instance));
  });
}

void TimingCollection::removeTimingForKey(int32_t key) noexcept {
  submit([key](Timings& timings) {
    const auto at = findEntry(timings, key);
    if (at != timings.end()) timings.erase(at);
  });
}

bool TimingCollection::isValidTimingForKey(int32_t key) noexcept {
  return ask(*queue_, true, [&] {
    const TimingInstance* instance = find(key);
    return !(instance != nullptr && instance->isRunning() && instance->totalTime() == 0.0f);
  });
}

float TimingCollection::timingForKey(int32_t key) noexcept {
  return ask(*queue_, 0.0f, [&] {
    const TimingInstance* instance = find(key);
    return instance != nullptr ? instance->stopTiming() - instance->startTiming() : 0.0f;
  });
}

float TimingCollection::totalTimeForKey(int32_t key) noexcept {
  return ask(*queue_, 0.0f, [&] {
    const TimingInstance* instance = find(key);
    return instance != nullptr ? instance->totalTime() : 0.0f;
  });
}

bool TimingCollection::hasKey(int32_t key) noexcept {
  return ask(*queue_, false, [&] { return find(key) != nullptr; });
}

std::string TimingCollection::description() noexcept {
  return ask(*queue_, std::string(), [&] {
    std::string text = "{";
    for (const Entry& entry : timings_) {
      if (text.size() > 1) text += ", ";
      text += std::to_string(entry.first);
      text += " = ";
      text += entry.second->description();
    }
    text += "}";
    return text;
  });
}

}  // namespace tamsel
