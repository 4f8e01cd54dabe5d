#include "reporting/AgentInbox.h"

#include "reporting/HalvaneAgent.h"

#include <new>
#include <utility>

namespace tamsel::reporting {

std::shared_ptr<AgentInbox> AgentInbox::create(std::shared_ptr<SerialQueue> queue) noexcept {
  if (!queue) return nullptr;
  try {
    return std::make_shared<AgentInbox>(std::move(queue));
  } catch (...) {
    return nullptr;
  }
}

// A drain is queued whenever entries are pending and none is, so every entry is run by a closure
// submitted no later than the entry's own post: a later sync on the queue sees it run.
bool AgentInbox::post(Entry&& entry) noexcept { return post(std::move(entry), nullptr); }

bool AgentInbox::post(AgentEvent&& event, HalvaneAgent& agent) noexcept { return post(Entry(std::move(event)), &agent); }

bool AgentInbox::post(Entry&& entry, HalvaneAgent* heldAgent) noexcept {
  {
    const std::lock_guard lock(mutex_);
    try {
      pending_.push_back(std::move(entry));
    } catch (...) {
      return false;
    }
    // The caller holds the agent, so it cannot be expiring here.
    if (heldAgent != nullptr && !held_) held_ = heldAgent->shared_from_this();
    if (scheduled_) return true;
    // The inbox keeps itself alive while a drain is queued, so the closure needs only a plain
    // pointer and fits the closure's inline storage: scheduling allocates nothing.
    scheduled_ = shared_from_this();
  }
  if (!queue_->tryAsync([inbox = this] { inbox->drain(); })) {
    // Out of memory: the entries stay pending and the next post schedules them.
    std::shared_ptr<AgentInbox> unscheduled;
    const std::lock_guard lock(mutex_);
    unscheduled = std::move(scheduled_);
  }
  return true;
}

void AgentInbox::drain() noexcept {
  std::shared_ptr<AgentInbox> self;
  std::shared_ptr<HalvaneAgent> agent;
  {
    const std::lock_guard lock(mutex_);
    draining_.swap(pending_);
    // Entries posted from now on queue a drain of their own, behind this one.
    self = std::move(scheduled_);
    agent = std::move(held_);
  }
  for (Entry& posted : draining_) {
    // Each entry's references go as soon as it has run.
    Entry entry = std::move(posted);
    if (AgentEvent* event = std::get_if<AgentEvent>(&entry)) {
      sendEvent(*event);
    } else if (const Work& work = std::get<Work>(entry); work) {
      work();
    }
  }
  draining_.clear();
  // A burst leaves no large buffer behind in an agent that then idles for the rest of the call.
  constexpr std::size_t kRetainedEntries = 256;
  if (draining_.capacity() > kRetainedEntries) std::vector<Entry>().swap(draining_);
  // The last reference may destroy the agent here, whose final reports are then posted behind
  // this batch.
  agent.reset();
}

}  // namespace tamsel::reporting
