// What a HalvaneRef points to: a counted cell holding either a reporting agent or a
// reporting-service instance, with its kind, so that an entry point can refuse the other kind.
#ifndef TAMSEL_REPORTING_HALVANEOBJECT_H
#define TAMSEL_REPORTING_HALVANEOBJECT_H

#include <tamsel/reporting/Halvane.h>
#include <tamsel/reporting/Reporting.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace tamsel {

class HalvaneAgent;

struct HalvaneObject {
  enum class Kind : uint8_t { Agent, ServiceInstance };

  // One reference, the creator's.
  static HalvaneRef makeAgentHandle(std::shared_ptr<HalvaneAgent> agent);
  static HalvaneRef makeServiceInstanceHandle(HalvaneInstanceRef instance);

  // The object behind a handle of the given kind, or null for a null handle or one of the other kind.
  static std::shared_ptr<HalvaneAgent> agentOf(HalvaneRef handle) noexcept;
  static HalvaneInstanceRef serviceInstanceOf(HalvaneRef handle) noexcept;
  // The same without taking a reference: valid while the caller holds the handle.
  static HalvaneAgent* borrowAgent(HalvaneRef handle) noexcept;

  std::atomic<uint32_t> references{1};
  const Kind kind;
  // Exactly one of the two is set, by kind. The handle's own references: other holders (queued
  // closures, a shared instance cell) keep references of their own.
  const std::shared_ptr<HalvaneAgent> agent;
  const HalvaneInstanceRef serviceInstance;

  HalvaneObject(std::shared_ptr<HalvaneAgent> agentObject, HalvaneInstanceRef instance, Kind objectKind)
      : kind(objectKind), agent(std::move(agentObject)), serviceInstance(std::move(instance)) {}
};

}  // namespace tamsel

#endif
