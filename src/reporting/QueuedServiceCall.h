// One call into an agent's service instance, queued on the agent's reporting queue: the entry
// points that use the service's own facilities (periodic tasks, the log timer, uploads).
#ifndef TAMSEL_REPORTING_QUEUEDSERVICECALL_H
#define TAMSEL_REPORTING_QUEUEDSERVICECALL_H

#include <utility>

#include "reporting/EventSubmission.h"
#include "reporting/ServiceBoundary.h"

namespace tamsel::reporting {

// Queues call(instance) under the entry point's `name` (the validity check's), after the work
// queued before it; an exception from the plugin is caught and traced as `operation`'s. False for
// a null handle or one of another kind, or when memory runs out before anything was queued.
// Both names must live for the whole process. Caller's thread.
template <class Call>
bool queueServiceCall(HalvaneRef handle, const char* name, const char* operation, Call call) noexcept try {
  return submitToAgent(handle, name, [operation, call = std::move(call)](HalvaneAgent&, HalvaneInstance& instance) {
    callServiceVoid(operation, [&] { call(instance); });
  });
} catch (...) {
  return false;
}

}  // namespace tamsel::reporting

#endif
