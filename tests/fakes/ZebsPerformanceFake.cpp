// A recording ZebsPerformance: both metric functions record their arguments and give back the
// result the test chose. Calls come from one test thread at a time.
#include "fakes/ZebsPerformanceFake.h"
#include "linking/ZebsPerformanceSymbols.h"

#include <type_traits>

namespace {
ZebsPerformanceFakeRecord gRecord;
}

extern "C" {

ZebsPerformanceFakeRecord* ZebsPerformanceFakeRecording(void) { return &gRecord; }

int32_t ZebsSubmitWexaMetricsFromTessd(void* metric) {
  ++gRecord.wexaCalls;
  gRecord.wexaMetric = metric;
  return gRecord.result;
}

int32_t ZebsVantleSubmitMetric(int32_t a, void* b, int32_t c, int8_t d, void* e) {
  ++gRecord.vantleCalls;
  gRecord.vantleA = a;
  gRecord.vantleB = b;
  gRecord.vantleC = c;
  gRecord.vantleD = d;
  gRecord.vantleE = e;
  return gRecord.result;
}

}  // extern "C"

// The fake answers to the declarations the library calls through.
static_assert(std::is_same_v<decltype(&ZebsSubmitWexaMetricsFromTessd), ZebsSubmitWexaMetricsFunction>);
static_assert(std::is_same_v<decltype(&ZebsVantleSubmitMetric), ZebsVantleSubmitMetricFunction>);
