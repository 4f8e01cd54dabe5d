// Test seam of the serial queues.
#ifndef TAMSEL_COMMON_SERIALQUEUETESTING_H
#define TAMSEL_COMMON_SERIALQUEUETESTING_H

#include <tamsel/common/Export.h>

namespace tamsel::testing {

// The most threads the shared worker pool starts (one per processor). Any thread.
TAMSEL_EXPORT unsigned serialQueueWorkerLimit() noexcept;

// Makes every start of a queue thread (workers, dedicated queues, the timer) fail while set, as a
// pids cgroup limit does. Any thread.
TAMSEL_EXPORT void setThreadStartFails(bool fails) noexcept;

}  // namespace tamsel::testing

#endif
