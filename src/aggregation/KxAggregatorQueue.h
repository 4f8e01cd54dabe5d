// How KxAggregator's members reach its state queue.
#ifndef TAMSEL_AGGREGATION_KXAGGREGATORQUEUE_H
#define TAMSEL_AGGREGATION_KXAGGREGATORQUEUE_H

#include "aggregation/KxAggregatorState.h"

namespace tamsel {

// Runs work on the state queue after everything submitted before it and gives its result; on
// the state queue itself it runs at once (a sync there would never return). May throw
// std::bad_alloc.
template <class F>
auto KxAggregator::onStateQueue(F&& work) {
  if (state_->stateQueue_->isCurrent()) return work();
  // Events whose drain the queue could not accept are still pending: apply them first.
  return state_->stateQueue_->syncValue([&] {
    drainInbox();
    return work();
  });
}

}  // namespace tamsel

#endif
