// The serial queues across fork(): the child starts with working queues. Closures pending at the
// fork belong to the parent, which goes on to run them, so the child drops them (they stay
// allocated, and reachable); the child's own submissions start new threads as they need them.
// The locks of the pool, the timer and the node caches are taken before the fork and released
// after it on both sides, so the child never inherits one held by a thread it does not have.
// Queues whose closure was running on another thread at the fork (a pool worker, a sync caller)
// stay busy in the child.
#ifndef TAMSEL_COMMON_FORKHANDLING_H
#define TAMSEL_COMMON_FORKHANDLING_H

#include "common/QueueState.h"

namespace tamsel::queueing {

// Any thread, every queue's construction: installs the fork handlers once per process. Handlers
// installed later (the trace's) run their preparation first and their child step after these.
void installForkHandlers() noexcept;

// Dedicated queues are known to the fork handlers from construction to destruction.
void registerDedicated(State& state) noexcept;
void unregisterDedicated(State& state) noexcept;

// Child only: the queue forgets the closures it held at the fork and goes idle.
void dropInheritedWork(State& state) noexcept;

}  // namespace tamsel::queueing

#endif
