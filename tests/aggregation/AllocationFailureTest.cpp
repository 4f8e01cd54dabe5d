// One failed allocation at a submission must not wedge what submitted it: the aggregator's inbox,
// with the queue node's allocation made to fail, and the trace's print path, with its thread's
// first record block's.
#include "AggregatorDriver.h"

#include "common/FailingAllocation.h"
#include "common/QueueState.h"
#include "trace/RecordBlocks.h"
#include "trace/StreamCapture.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace tamsel::tests {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tamsel::testing::FailNextAllocation;

// On a thread of its own, whose node cache and record block are yet to be made, so they are really
// allocated.
template <class Work>
bool withAllocationFailing(std::size_t size, Work&& work) {
  bool fired = false;
  std::thread([&] {
    FailNextAllocation failing(size);
    work();
    fired = failing.fired();
  }).join();
  return fired;
}

TEST(AllocationFailure, AnAggregatorWhoseDrainWasRefusedStillAppliesItsEvents) {
  QzTraceSetErrorLogLevel(kQzTraceLevelError);  // started first: no record of its own takes the failure
  AggregatorDriver driver;
  ASSERT_TRUE(withAllocationFailing(sizeof(queueing::ClosureNode), [&] { driver.connect("WiFi", "WiFi", "Cell"); }));
  // No later post: a synchronous read applies what is pending.
  EXPECT_NE(driver.aggregator().aggregatedCallReport(), nullptr);
  // Later posts schedule drains again.
  driver.duplication(true);
  driver.drain();
  const auto report = driver.aggregator().aggregatedCallReport();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->size(), 20u);
  ASSERT_NE(report->get("DUPSWCNT"), nullptr);
  EXPECT_EQ(report->get("DUPSWCNT")->integerValue(), 1);
}

TEST(AllocationFailure, ARecordWithoutRoomIsDroppedAndLaterRecordsPass) {
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  tamsel::testing::StreamCapture capture(0);
  // Leak detection catches an admitted block that is not given back.
  ASSERT_TRUE(withAllocationFailing(trace::kRecordBlockBytes, [] {
    QzTracePrint_(kQzTraceLevelError, "Net", "F", 1, "refused");
  }));
  QzTracePrint_(kQzTraceLevelError, "Net", "F", 2, "accepted");
  const std::string text = capture.text();
  EXPECT_THAT(text, HasSubstr("accepted"));
  EXPECT_THAT(text, Not(HasSubstr("refused")));
}

}  // namespace
}  // namespace tamsel::tests
