#include "common/ThreadStart.h"

#include "common/QueueState.h"
#include "common/SerialQueueTesting.h"
#include "common/TestSeam.h"

namespace tamsel::queueing {
namespace {

TestSeam<bool, false> gThreadStartRefused;

}  // namespace

bool threadStartRefused() noexcept { return gThreadStartRefused.load(); }

void reportQueueProblemOnce(std::atomic<bool>& reported, std::string_view label, const char* problem) noexcept {
  if (!reported.exchange(true, std::memory_order_relaxed)) reportQueueProblem(label, problem);
}

}  // namespace tamsel::queueing

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setThreadStartFails(bool fails) noexcept {
  queueing::gThreadStartRefused.store(fails);
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
