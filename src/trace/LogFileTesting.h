// Test seams of the trace stream's delayed flush.
#ifndef TAMSEL_TRACE_LOGFILETESTING_H
#define TAMSEL_TRACE_LOGFILETESTING_H

#include <tamsel/common/Export.h>

#include <chrono>
#include <cstddef>

namespace tamsel::testing {

// The delay of the delayed flush (5 seconds unless set here), for flushes scheduled afterwards.
TAMSEL_EXPORT void setDelayedFlushDelay(std::chrono::nanoseconds delay);

// While held, a scheduled delayed flush is kept instead of being handed to the timer.
TAMSEL_EXPORT void holdDelayedFlushes(bool hold);
// Runs the kept delayed flushes on the trace queue, waits for them, and returns their number.
TAMSEL_EXPORT std::size_t runHeldDelayedFlushes();

// Returns once the trace queue has run everything submitted before the call; flushes nothing.
TAMSEL_EXPORT void waitForTraceQueue();

}  // namespace tamsel::testing

#endif
