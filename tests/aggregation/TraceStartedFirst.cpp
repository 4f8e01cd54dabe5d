// Starts the trace before any test's aggregator runs, as a real process has by the time calls
// are aggregated: the aggregation tests then never race the trace's own first start-up, which
// the trace's tests cover.
#include <tamsel/trace/QzTrace.h>

#include <gtest/gtest.h>

namespace {

class TraceStartedFirst : public ::testing::Environment {
 public:
  void SetUp() override { QzTraceFlush(); }
};

[[maybe_unused]] ::testing::Environment* const kTraceStartedFirst =
    ::testing::AddGlobalTestEnvironment(new TraceStartedFirst);

}  // namespace
