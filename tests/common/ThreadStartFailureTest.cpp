// No thread can be started (a pids cgroup limit): queues and the trace degrade instead of ending
// the host. ctest runs each test in a process of its own, so no thread exists when it begins.
#include "common/SerialQueueTesting.h"
#include "trace/StreamCapture.h"

#include <tamsel/common/SerialQueue.h>
#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tamsel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ThreadStartFailure : public ::testing::Test {
 protected:
  void SetUp() override { testing::setThreadStartFails(true); }
  void TearDown() override { testing::setThreadStartFails(false); }
};

TEST_F(ThreadStartFailure, BothKindsOfQueueRunTheirClosuresInOrderOnTheSubmitter) {
  for (bool dedicated : {false, true}) {
    SCOPED_TRACE(dedicated);
    auto queue = dedicated ? SerialQueue::createDedicated("refused") : SerialQueue::create("refused");
    ASSERT_NE(queue, nullptr);
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(queue->tryAsync([&, i] {
        ran.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }));
    }
    queue->sync([&] { ran.push_back(3); });
    EXPECT_THAT(ran, ElementsAre(0, 1, 2, 3));
    for (std::thread::id thread : threads) EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_FALSE(queue->tryAfter(std::chrono::milliseconds(1), [] {}));  // no timer thread: refused
  }
}

TEST_F(ThreadStartFailure, TheTraceStartsAndWritesOnTheCallersThread) {
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  testing::StreamCapture capture(0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) QzTracePrint_(kQzTraceLevelError, "Net", "F", 1, "written without a trace thread");
  const std::string problems = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(capture.text(), HasSubstr("written without a trace thread"));
  // Each kind of thread that cannot start is reported once, however many records follow.
  EXPECT_LE(std::count(problems.begin(), problems.end(), '\n'), 2) << problems;
  // Once threads can start again, the queues use them.
  testing::setThreadStartFails(false);
  QzTracePrint_(kQzTraceLevelError, "Net", "F", 2, "written by the trace thread");
  QzTraceFlush();
  EXPECT_THAT(capture.text(), HasSubstr("written by the trace thread"));
}

}  // namespace
}  // namespace tamsel
