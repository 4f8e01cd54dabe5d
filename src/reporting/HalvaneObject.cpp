/*
 * Makes, reads and counts the cells behind HalvaneRef handles. A maker moves one strong pointer
 * into a new cell whose count starts at one, and the lookups give that pointer out only when the
 * kind matches. Giving up the last count deletes the cell and with it the cell's own hold on the
 * agent or instance.
 */
#include "reporting/HalvaneObject.h"

#include <new>

namespace tamsel {

HalvaneRef HalvaneObject::makeAgentHandle(std::shared_ptr<HalvaneAgent> agent) {
  if (!agent) return nullptr;
  return new (std::nothrow) HalvaneObject(std::move(agent), nullptr, Kind::Agent);
}

HalvaneRef HalvaneObject::makeServiceInstanceHandle(HalvaneInstanceRef instance) {
  if (!instance) return nullptr;
  return new (std::nothrow) HalvaneObject(nullptr, std::move(instance), Kind::ServiceInstance);
}

std::shared_ptr<HalvaneAgent> HalvaneObject::agentOf(HalvaneRef handle) noexcept {
  if (handle == nullptr || handle->kind != Kind::Agent) return nullptr;
  return handle->agent;
}

HalvaneAgent* HalvaneObject::borrowAgent(HalvaneRef handle) noexcept {
  if (handle == nullptr || handle->kind != Kind::Agent) return nullptr;
  return handle->agent.get();
}

HalvaneInstanceRef HalvaneObject::serviceInstanceOf(HalvaneRef handle) noexcept {
  if (handle == nullptr || handle->kind != Kind::ServiceInstance) return nullptr;
  return handle->serviceInstance;
}

HalvaneRef ZqRetain(HalvaneRef handle) noexcept {
  if (handle != nullptr) handle->references.fetch_add(1, std::memory_order_relaxed);
  return handle;
}

void ZqRelease(HalvaneRef handle) noexcept {
  if (handle == nullptr) return;
  // fetch_sub returns the old count: 2 leaves the cell alive with one holder, 1 means this was the
  // last.
  if (handle->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete handle;
}

}  // namespace tamsel
