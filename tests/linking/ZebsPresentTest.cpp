// The framework present with both metric functions: arguments and results pass straight through.
#include "linking/LinkingTesting.h"
#include "linking/ZebsFixtures.h"

#include <tamsel/linking/ZebsMetrics.h>
#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

extern "C" int32_t zebsVantleNullHandleFromC(void);

namespace {

using namespace tamsel::testing;
using ::testing::IsEmpty;

class ZebsPresent : public ::testing::Test {
 protected:
  void SetUp() override {
    QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
    setGameServicesDirectory(fakeZebsDirectory("full"));
    handle_ = OpenZebsPerformanceHandle();
    ASSERT_NE(handle_, nullptr);
    record_ = recordingOf(handle_);
    ASSERT_NE(record_, nullptr);
    *record_ = {};
  }

  void* handle_ = nullptr;
  ZebsPerformanceFakeRecord* record_ = nullptr;
};

TEST_F(ZebsPresent, CachedHandleIsGivenWithoutTracing) {
  StreamCapture capture(kJsonFormat);
  EXPECT_EQ(OpenZebsPerformanceHandle(), handle_);
  const std::string path = zebsPerformancePathIn(fakeZebsDirectory("full"));
  EXPECT_EQ(tamsel::ZebsLinkingSingleton::defaultZebsLinkingSingleton().handleForBinaryPath(path), handle_);
  EXPECT_EQ(&tamsel::ZebsLinkingSingleton::defaultZebsLinkingSingleton(),
            &tamsel::ZebsLinkingSingleton::defaultZebsLinkingSingleton());
  EXPECT_THAT(diagnostics(capture), IsEmpty());
}

// Only the first successful open is kept: another path is opened, and traced, at every request.
TEST_F(ZebsPresent, AnotherPathIsOpenedAgainAtEveryRequest) {
  auto& cache = tamsel::ZebsLinkingSingleton::defaultZebsLinkingSingleton();
  const std::string other = "libm.so.6";
  StreamCapture capture(kJsonFormat);
  void* first = cache.handleForBinaryPath(other);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.handleForBinaryPath(other), first);  // the loader gives the same handle
  const Diagnostic attempt{"ERROR", "ZebsLinkingSingleton",
                           "TamselTrace: Attempting to get symbols out of path " + other + ", handle = " +
                               pointerText(first)};
  EXPECT_THAT(diagnostics(capture), ::testing::ElementsAre(attempt, attempt));
  EXPECT_EQ(OpenZebsPerformanceHandle(), handle_);
  dlclose(first);
  dlclose(first);
}

struct WexaEntryPoint {
  const char* name;
  int32_t (*submit)(void*);
};

void PrintTo(const WexaEntryPoint& entry, std::ostream* out) { *out << entry.name; }

class ZebsPresentWexa : public ZebsPresent, public ::testing::WithParamInterface<WexaEntryPoint> {};

TEST_P(ZebsPresentWexa, MetricAndResultPassThrough) {
  StreamCapture capture(kJsonFormat);
  int metric = 0;
  for (const int32_t result : {1, 0, -7, INT32_MIN, INT32_MAX}) {
    record_->result = result;
    EXPECT_EQ(GetParam().submit(&metric), result);
  }
  EXPECT_EQ(record_->wexaCalls, 5);
  EXPECT_EQ(record_->wexaMetric, &metric);
  GetParam().submit(nullptr);
  EXPECT_EQ(record_->wexaMetric, nullptr);
  EXPECT_EQ(record_->vantleCalls, 0);
  EXPECT_THAT(diagnostics(capture), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothNames, ZebsPresentWexa,
                         ::testing::Values(WexaEntryPoint{"WexaMulcSubmitLinkStatusMetric", &WexaMulcSubmitLinkStatusMetric},
                                           WexaEntryPoint{"ZebsSubmitWexaMetricsFromTessd", &ZebsSubmitWexaMetricsFromTessd}),
                         [](const auto& entry) { return std::string(entry.param.name); });

struct VantleArguments {
  int32_t a;
  void* b;
  int32_t c;
  int8_t d;
  void* e;
  int32_t result;
};

TEST_F(ZebsPresent, VantleArgumentsPassThroughWithoutTheHandle) {
  StreamCapture capture(kJsonFormat);
  int b = 0;
  int e = 0;
  const VantleArguments cases[] = {
      {INT32_MIN, &b, INT32_MAX, INT8_MIN, &e, -42},
      {0, nullptr, -1, INT8_MAX, nullptr, INT32_MAX},
      {7, &e, 0, -1, &b, 0},
  };
  int calls = 0;
  for (const VantleArguments& c : cases) {
    record_->result = c.result;
    EXPECT_EQ(WexaVantleSubmitMetric(handle_, c.a, c.b, c.c, c.d, c.e), c.result);
    EXPECT_EQ(record_->vantleCalls, ++calls);
    EXPECT_EQ(record_->vantleA, c.a);
    EXPECT_EQ(record_->vantleB, c.b);
    EXPECT_EQ(record_->vantleC, c.c);
    EXPECT_EQ(record_->vantleD, c.d);
    EXPECT_EQ(record_->vantleE, c.e);
  }
  EXPECT_EQ(record_->wexaCalls, 0);
  EXPECT_THAT(diagnostics(capture), IsEmpty());
}

TEST_F(ZebsPresent, VantleWithANullHandleGivesZeroAndTracesNothing) {
  StreamCapture capture(kJsonFormat);
  record_->result = 5;
  int b = 0;
  EXPECT_EQ(WexaVantleSubmitMetric(nullptr, 1, &b, 2, 3, &b), 0);
  EXPECT_EQ(zebsVantleNullHandleFromC(), 0);
  EXPECT_EQ(record_->vantleCalls, 0);
  EXPECT_THAT(diagnostics(capture), IsEmpty());
}

}  // namespace
