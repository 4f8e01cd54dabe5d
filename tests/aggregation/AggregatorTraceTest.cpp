// What the aggregator writes to the trace: DEBUG messages only. ctest runs each test in a
// process of its own, so the trace level set here stays here.
#include "AggregatorDriver.h"
#include "trace/StreamCapture.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::tests {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

void driveShortSegment(AggregatorDriver& call) {
  call.connect("p2p", "LTE", "LTE");
  call.stats();
  call.connect("relay", "LTE", "LTE");
  call.duplication(true);
  call.drain();
}

TEST(AggregatorTrace, DescribesSegmentsAtDebugLevel) {
  ReportingPeriodSandbox period;
  QzTraceSetErrorLogLevel(kQzTraceLevelDebug);
  testing::StreamCapture capture(0);
  AggregatorDriver call;
  driveShortSegment(call);
  const std::string text = capture.text();
  EXPECT_THAT(text, HasSubstr("KxAggregator: Connection established and connection/interface "
                              "type changed: connectionType=p2p, isLocalCell=LTE, "
                              "isRemoteCell=LTE"));
  EXPECT_THAT(text, HasSubstr("KxAggregator: New key generated F:F:P:N"));
  EXPECT_THAT(text, HasSubstr("KxAggregator: Current segment after RT event {CallSegment 0x"));
  EXPECT_THAT(text, HasSubstr("}, total duration is 1, segment duration is 1"));
  EXPECT_THAT(text, HasSubstr("KxAggregator: Segment F:F:P:N has too few events 1. Ignoring its "
                              "stats"));
  EXPECT_THAT(text, HasSubstr("KxAggregator: Duplication changed to started"));
  EXPECT_THAT(text, HasSubstr("KxAggregator: New key generated F:F:R:D"));
}

TEST(AggregatorTrace, IsSilentBelowDebugLevel) {
  ReportingPeriodSandbox period;
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  testing::StreamCapture capture(0);
  AggregatorDriver call;
  driveShortSegment(call);
  EXPECT_THAT(capture.text(), Not(HasSubstr("KxAggregator:")));
}

}  // namespace
}  // namespace tamsel::tests
