// The agent's ordered inbox: everything an agent does on its reporting queue is posted here and
// run there in posting order. What arrives while earlier work waits is taken in the same turn of
// the queue, so a burst of events costs one queue submission, not one per event, and an event
// costs no closure of its own.
#ifndef TAMSEL_REPORTING_AGENTINBOX_H
#define TAMSEL_REPORTING_AGENTINBOX_H

#include <tamsel/common/PropertyValue.h>
#include <tamsel/common/SerialQueue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace tamsel {

class HalvaneAgent;

namespace reporting {

// How a refused event is traced: called with the error's code on the reporting queue.
using RefusalTrace = void (*)(const char* name, int32_t code);

// One event message: sent to the agent's current service instance once the validity check with
// the operation's name has passed. The inbox holds the agent while events of it are pending.
struct AgentEvent {
  HalvaneAgent* agent = nullptr;
  const char* name = nullptr;
  uint16_t category = 0;
  uint16_t type = 0;
  PropertyDictionaryRef payload;
  RefusalTrace refused = nullptr;
};

// Sends it as the event submission path does; defined with that path. Reporting queue.
void sendEvent(const AgentEvent& event) noexcept;

class AgentInbox final : public std::enable_shared_from_this<AgentInbox> {
 public:
  // Anything else, run as it is: it holds what it needs (the agent, a service instance).
  using Work = std::function<void()>;
  using Entry = std::variant<AgentEvent, Work>;

  // Null when memory runs out.
  static std::shared_ptr<AgentInbox> create(std::shared_ptr<SerialQueue> queue) noexcept;
  explicit AgentInbox(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}

  // Runs the entry on the queue after everything posted before it. False when memory runs out
  // (nothing was posted). Any thread, the queue's own included.
  bool post(Entry&& entry) noexcept;
  // The same for an event, whose agent (alive, held by the caller) the inbox then holds until
  // the batch the event is in has run: one reference per batch, not one per event.
  bool post(AgentEvent&& event, HalvaneAgent& agent) noexcept;

 private:
  bool post(Entry&& entry, HalvaneAgent* heldAgent) noexcept;
  void drain() noexcept;

  const std::shared_ptr<SerialQueue> queue_;
  std::mutex mutex_;
  std::vector<Entry> pending_;             // posted, not yet taken; guarded by mutex_
  std::shared_ptr<AgentInbox> scheduled_;  // this inbox while a drain is queued; guarded by mutex_
  std::shared_ptr<HalvaneAgent> held_;     // the agent while events of it are pending; guarded by mutex_
  std::vector<Entry> draining_;            // the batch being run; reporting queue only
};

}  // namespace reporting
}  // namespace tamsel

#endif
