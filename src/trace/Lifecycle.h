// The trace across the process's life: written out at exit within a deadline, across fork, and,
// when the client asks for it, on a failure signal.
#ifndef TAMSEL_TRACE_LIFECYCLE_H
#define TAMSEL_TRACE_LIFECYCLE_H

namespace tamsel::trace {

// Start-up, once the trace queue exists: registers the exit and fork handlers once per process.
void installLifecycleHandlers() noexcept;

}  // namespace tamsel::trace

#endif
