#include "ServiceCounters.h"

namespace halvane {

Counters& counters() {
  // Never destroyed: sessions may count while the process's statics go.
  static Counters* const instance = new Counters;
  return *instance;
}

}  // namespace halvane

void halvaneServiceCounters(HalvaneServiceCounters* out) {
  if (out == nullptr) return;
  auto& c = halvane::counters();
  auto load = [](const std::atomic<uint64_t>& value) { return value.load(std::memory_order_relaxed); };
  *out = HalvaneServiceCounters{load(c.acceptedMessages),   load(c.refusedMessages),
                                load(c.droppedSessionFiles), load(c.droppedRecords),
                                load(c.uploadedRecords),    load(c.rejectedRecords),
                                load(c.partiallyRejectedRecords), load(c.uploadRequests),
                                load(c.retriedRequests),    load(c.recoveredTornBytes)};
}
