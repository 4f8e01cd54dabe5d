#include "common/ThreadStart.h"

#include "common/QueueState.h"
#include "common/SerialQueueTesting.h"

namespace tamsel::queueing {
namespace {

std::atomic<bool> gThreadStartRefused{false};

}  // namespace

bool threadStartRefused() noexcept { return gThreadStartRefused.load(std::memory_order_relaxed); }

void reportQueueProblemOnce(std::atomic<bool>& reported, std::string_view label, const char* problem) noexcept {
  if (!reported.exchange(true, std::memory_order_relaxed)) reportQueueProblem(label, problem);
}

}  // namespace tamsel::queueing

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setThreadStartFails(bool fails) noexcept {
  queueing::gThreadStartRefused.store(fails, std::memory_order_relaxed);
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
