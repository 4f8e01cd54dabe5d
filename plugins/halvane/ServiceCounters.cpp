/*
 * Holds the one set of atomic counters that the whole process adds to, and copies it into a plain
 * struct for readers. The exit summary reads through the same exported snapshot function as
 * outside callers.
 */
#include "ServiceCounters.h"

#include <tamsel/trace/QzTrace.h>

namespace halvane {

Counters& counters() {
  // Never destroyed: sessions may count while the process's statics go.
  static Counters* const instance = new Counters;
  return *instance;
}

void traceLossSummary() {
  HalvaneServiceCounters c{};
  halvaneServiceCounters(&c);
  // Dropped files alone stay silent: a dropped file whose records were all acknowledged adds 1
  // file and 0 records, so nothing was lost.
  if (c.refusedMessages + c.droppedRecords + c.rejectedRecords + c.partiallyRejectedRecords == 0) return;
  QZTRACE(kQzTraceLevelWarning, "Halvane",
          "at exit: %llu messages accepted, %llu refused; %llu records dropped with %llu spool files; "
          "%llu records refused by the receiver, %llu rejected in partial successes",
          static_cast<unsigned long long>(c.acceptedMessages), static_cast<unsigned long long>(c.refusedMessages),
          static_cast<unsigned long long>(c.droppedRecords), static_cast<unsigned long long>(c.droppedSessionFiles),
          static_cast<unsigned long long>(c.rejectedRecords),
          static_cast<unsigned long long>(c.partiallyRejectedRecords));
}

}  // namespace halvane

void halvaneServiceCounters(HalvaneServiceCounters* out) {
  if (out == nullptr) return;
  auto& c = halvane::counters();
  // Relaxed loads, one after another: each value is whole, but fields may come from slightly
  // different moments while other threads count. The initializer below is positional, so its order
  // must follow the struct's fields.
  auto load = [](const std::atomic<uint64_t>& value) { return value.load(std::memory_order_relaxed); };
  *out = HalvaneServiceCounters{load(c.acceptedMessages),   load(c.refusedMessages),
                                load(c.droppedSessionFiles), load(c.droppedRecords),
                                load(c.uploadedRecords),    load(c.rejectedRecords),
                                load(c.partiallyRejectedRecords), load(c.uploadRequests),
                                load(c.retriedRequests),    load(c.recoveredTornBytes)};
}
