// Process-wide counters of the service: what it accepted, dropped, uploaded and what receivers
// refused. Tests and benchmarks read them through the exported halvaneServiceCounters.
#ifndef HALVANE_SERVICECOUNTERS_H
#define HALVANE_SERVICECOUNTERS_H

#include <atomic>
#include <cstdint>

extern "C" {
// A snapshot; every field counts since the process started (or forked).
struct HalvaneServiceCounters {
  uint64_t acceptedMessages;     // sends that returned true
  uint64_t refusedMessages;      // sends that returned false (spool full, too large, write error)
  uint64_t droppedSessionFiles;  // finished session files removed to keep the spool under its cap
  uint64_t droppedRecords;       // the records those files held that were not yet acknowledged
  uint64_t uploadedRecords;      // records a receiver acknowledged
  uint64_t rejectedRecords;      // records refused with 400 or 413, kept in .rejected files
  uint64_t partiallyRejectedRecords;  // rejectedLogRecords of partial successes
  uint64_t uploadRequests;       // requests answered by a receiver, whatever the status
  uint64_t retriedRequests;      // requests that got a retryable status or a transport error
  uint64_t recoveredTornBytes;   // bytes of torn last lines cut from files of dead processes
};
__attribute__((visibility("default"))) void halvaneServiceCounters(HalvaneServiceCounters* out);
}

namespace halvane {

struct Counters {
  std::atomic<uint64_t> acceptedMessages{0};
  std::atomic<uint64_t> refusedMessages{0};
  std::atomic<uint64_t> droppedSessionFiles{0};
  std::atomic<uint64_t> droppedRecords{0};
  std::atomic<uint64_t> uploadedRecords{0};
  std::atomic<uint64_t> rejectedRecords{0};
  std::atomic<uint64_t> partiallyRejectedRecords{0};
  std::atomic<uint64_t> uploadRequests{0};
  std::atomic<uint64_t> retriedRequests{0};
  std::atomic<uint64_t> recoveredTornBytes{0};
};

Counters& counters();

// At exit: one trace line with what was lost or refused since the start, when anything was.
void traceLossSummary();

inline void count(std::atomic<uint64_t>& counter, uint64_t amount = 1) {
  counter.fetch_add(amount, std::memory_order_relaxed);
}

}  // namespace halvane

#endif
