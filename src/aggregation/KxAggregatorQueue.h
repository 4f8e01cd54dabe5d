// How KxAggregator's members reach its state queue.
#ifndef TAMSEL_AGGREGATION_KXAGGREGATORQUEUE_H
#define TAMSEL_AGGREGATION_KXAGGREGATORQUEUE_H

#include <tamsel/aggregation/KxAggregator.h>

#include <utility>

namespace tamsel {

// Runs work(aggregator) on the state queue, holding the aggregator until it has run. A closure
// that cannot be allocated is dropped, and one that throws ends there: neither may take down the
// shared worker it runs on.
template <class F>
void KxAggregator::submit(F&& work) noexcept {
  try {
    stateQueue_->async([self = shared_from_this(), work = std::forward<F>(work)]() mutable {
      try {
        work(*self);
      } catch (...) {
      }
    });
  } catch (...) {
  }
}

// Runs work on the state queue after everything submitted before it and gives its result; on
// the state queue itself it runs at once (a sync there would never return). May throw
// std::bad_alloc.
template <class F>
auto KxAggregator::onStateQueue(F&& work) {
  if (stateQueue_->isCurrent()) return work();
  return stateQueue_->syncValue(work);
}

}  // namespace tamsel

#endif
