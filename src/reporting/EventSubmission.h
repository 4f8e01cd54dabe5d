// The event submission path: how every reporting entry point that takes a HalvaneRef reaches the
// agent's service instance. The entry point builds its payload on the caller's thread and hands
// it here; the message is sent on the agent's reporting queue, in submission order, after the
// validity check, and a refusal is traced. Nothing here throws.
//
//   bool reportingSomething(HalvaneRef agent, uint16_t type, ...) {
//     if (agent == nullptr) return false;
//     PropertyDictionaryRef payload = ...;  // built here, on the caller's thread
//     return reporting::submitEvent(agent, "reportingSomething", 12, type, std::move(payload));
//   }
#ifndef TAMSEL_REPORTING_EVENTSUBMISSION_H
#define TAMSEL_REPORTING_EVENTSUBMISSION_H

#include <tamsel/common/PropertyValue.h>
#include <tamsel/reporting/Halvane.h>
#include <tamsel/reporting/Reporting.h>

#include "reporting/AgentInbox.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamsel {

class HalvaneAgent;

// True when the handle is an agent whose service instance is still there; otherwise traces
// "ReportingKx(<name>): invalid object." at INFO and gives false. `name` is the calling
// operation's. Any thread.
bool _validReportingObject(HalvaneRef handle, const char* name) noexcept;

namespace reporting {

// The same check on an agent a closure holds.
bool validReportingObject(const HalvaneAgent* agent, const char* name) noexcept;

// Work run on the agent's reporting queue with the agent and its current service instance, once
// the validity check with the operation's name has passed.
using AgentWork = std::function<void(HalvaneAgent& agent, HalvaneInstance& instance)>;

// The submission path's frame: a null handle (or one of another kind) gives false at once;
// otherwise the work (not null) is queued, holding a reference to the agent, and true is given. `name` must
// live for the whole process (a string constant). Caller's thread; costs one closure.
bool submitToAgent(HalvaneRef handle, const char* name, AgentWork work) noexcept;

// Sends one message to the instance: true when accepted. A refusal fills *code with the error's
// code (0 when the service gave none); an exception from the service is traced and counts as a
// refusal. Reporting queue.
bool sendToService(HalvaneInstance& instance, uint16_t category, uint16_t type, const PropertyDictionaryRef& payload,
                   int32_t* code) noexcept;

// The agent's client type, read on the caller's thread; none for a handle that is not an agent's.
std::optional<int32_t> clientTypeOf(HalvaneRef handle) noexcept;

// The usual refusal trace (RefusalTrace): at ERROR and prefixed, the operation's name followed by
// ": error code %d.".
void traceEventRefused(const char* name, int32_t code) noexcept;

// The path of one event message: category, type and payload (null for none) are sent under the
// operation's name; a refusal goes to `refused`. Gives false only for a null handle or one of
// another kind. Caller's thread; costs no closure, and no queue submission while earlier work of
// the agent is still waiting.
bool submitEvent(HalvaneRef handle, const char* name, uint16_t category, uint16_t type,
                 PropertyDictionaryRef payload, RefusalTrace refused = traceEventRefused) noexcept;

}  // namespace reporting

// Hands the service the Vantle user info once per agent, for agents that were created without
// it: does nothing for a null handle or when isUserInfoSet is already true. Then, on the queue,
// fetches the service's reporting states and flushes its messages. Caller's thread.
void reportingSetUserInfo(HalvaneRef handle) noexcept;

}  // namespace tamsel

#endif
