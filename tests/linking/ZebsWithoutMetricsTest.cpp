// The framework opens but lacks the metric functions.
#include "linking/LinkingTesting.h"
#include "linking/ZebsFixtures.h"

#include <tamsel/linking/ZebsMetrics.h>
#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace tamsel::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

Diagnostic wexaSymbolLine(const std::string& error) {
  return {"INFO", "WexaStub", "Failed to get symbol for WexaMulcSubmitLinkStatusMetric " + error};
}

class ZebsWithoutMetrics : public ::testing::Test {
 protected:
  void SetUp() override { QzTraceSetErrorLogLevel(kQzTraceLevelInfo); }
};

TEST_F(ZebsWithoutMetrics, EachEntryPointTracesItsMissingSymbol) {
  const std::string path = zebsPerformancePathIn(fakeZebsDirectory("nometrics"));
  setGameServicesDirectory(fakeZebsDirectory("nometrics"));
  void* handle = OpenZebsPerformanceHandle();
  ASSERT_NE(handle, nullptr);
  StreamCapture capture(kJsonFormat);
  int metric = 0;
  EXPECT_EQ(WexaMulcSubmitLinkStatusMetric(&metric), 0);
  EXPECT_EQ(ZebsSubmitWexaMetricsFromTessd(&metric), 0);
  EXPECT_EQ(WexaVantleSubmitMetric(handle, 1, &metric, 2, 3, &metric), 0);
  EXPECT_THAT(diagnostics(capture),
              ElementsAre(wexaSymbolLine(path + ": undefined symbol: ZebsSubmitWexaMetricsFromTessd"),
                          wexaSymbolLine(path + ": undefined symbol: ZebsSubmitWexaMetricsFromTessd"),
                          Diagnostic{"INFO", "WexaStub",
                                     "Failed to get handle for ZebsVantleSubmitMetric " + path +
                                         ": undefined symbol: ZebsVantleSubmitMetric"}));
}

// The framework depends on libtamseltrace, whose own ZebsSubmitWexaMetricsFromTessd the lookup
// then finds; calling it would submit to itself without end.
TEST_F(ZebsWithoutMetrics, TheLibrarysOwnFunctionOfTheSameNameIsNotCalled) {
  setGameServicesDirectory(fakeZebsDirectory("selflinked"));
  void* handle = OpenZebsPerformanceHandle();
  ASSERT_NE(handle, nullptr);
  Dl_info found{};
  ASSERT_NE(dladdr(dlsym(handle, "ZebsSubmitWexaMetricsFromTessd"), &found), 0);
  ASSERT_THAT(found.dli_fname, HasSubstr("libtamseltrace"));
  StreamCapture capture(kJsonFormat);
  int metric = 0;
  EXPECT_EQ(WexaMulcSubmitLinkStatusMetric(&metric), 0);
  EXPECT_THAT(diagnostics(capture),
              ElementsAre(wexaSymbolLine("ZebsSubmitWexaMetricsFromTessd: only TamselTrace's own definition was found")));
}

}  // namespace
