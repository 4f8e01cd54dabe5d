#include "common/SignalSubmission.h"

#include "common/DedicatedRunner.h"

#include <new>
#include <utility>

namespace tamsel::queueing {

SignalSubmission::SignalSubmission(SerialQueue& queue, SerialQueue::Closure closure) noexcept
    : state_(StateAccess::shared(queue)) {
  if (!state_->dedicated || !closure) return;
  // No home cache: the queue's thread deletes the node once it has run.
  auto* node = new (std::nothrow) ClosureNode;
  if (node == nullptr) return;
  node->closure = std::move(closure);
  node_.store(node, std::memory_order_release);
}

SignalSubmission::~SignalSubmission() { delete node_.exchange(nullptr, std::memory_order_acq_rel); }

bool SignalSubmission::submit() noexcept {
  if (!state_->dedicated || !state_->dedicated->isRunning()) return false;
  ClosureNode* node = node_.exchange(nullptr, std::memory_order_acq_rel);
  if (node == nullptr) return false;
  if (state_->push(node)) {
    state_->keepAlive = state_;
    scheduleTurn(*state_);  // the thread runs: a flag and at most a futex wake
  }
  return true;
}

}  // namespace tamsel::queueing
