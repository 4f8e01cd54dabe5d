// The memory the trace queue may hold. The queue is unbounded in normal operation, but a sink that
// stalls (a pipe nobody reads) must not grow the process without limit: records that would take
// the queue past its cap (256 MiB unless a test sets another) are dropped and counted, and once
// the queue is back under half its cap one record tells how many were dropped.
#ifndef TAMSEL_TRACE_QUEUEBUDGET_H
#define TAMSEL_TRACE_QUEUEBUDGET_H

#include <tamsel/common/Export.h>

#include <cstddef>

namespace tamsel::trace {

inline constexpr std::size_t kDefaultTraceQueueMemoryCap = std::size_t{256} << 20;

// Caller's side, shortly before an admission: asks for the shared count's line, so the admission
// does not wait for it.
void prepareAdmission() noexcept;
// Caller's side: true when a record holding `bytes` may be queued; false, counted, when the queue
// is at its cap. A relaxed load and a thread-local sum; a shared counter every 64 KiB.
bool admitRecord(std::size_t bytes) noexcept;
// Trace queue, once a record was written and freed: gives its bytes back, and reports drops.
void recordWritten(std::size_t bytes) noexcept;
// Caller's side: gives back admitted bytes freed off the trace queue (a record the queue refused
// for want of memory, a record block found free).
void recordRefused(std::size_t bytes) noexcept;
// Child of a fork: the records the parent had queued are not the child's.
void resetQueueBudgetInChild() noexcept;

}  // namespace tamsel::trace

namespace tamsel::testing {

// The trace queue's memory cap, in bytes, for records submitted afterwards.
TAMSEL_EXPORT void setTraceQueueMemoryCap(std::size_t bytes) noexcept;

}  // namespace tamsel::testing

#endif
