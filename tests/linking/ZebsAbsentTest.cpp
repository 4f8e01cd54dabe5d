// No usable framework: every call opens again, traces both errors and submits nothing.
#include "linking/LinkingTesting.h"
#include "linking/ZebsFixtures.h"

#include <tamsel/linking/ZebsMetrics.h>
#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace tamsel::testing;
using ::testing::ElementsAre;

class ZebsAbsent : public ::testing::Test {
 protected:
  void SetUp() override {
    QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
    ASSERT_FALSE(scratch_.path().empty());
    directory_ = scratch_.path() + "/";
    setGameServicesDirectory(directory_);
  }

  std::string path() const { return zebsPerformancePathIn(directory_); }

  ScratchDirectory scratch_;
  std::string directory_;
};

TEST_F(ZebsAbsent, EveryCallOpensAgainAndTracesBothErrorsButNoSymbolLine) {
  StreamCapture capture(kJsonFormat);
  int metric = 0;
  EXPECT_EQ(WexaMulcSubmitLinkStatusMetric(&metric), 0);
  EXPECT_EQ(ZebsSubmitWexaMetricsFromTessd(&metric), 0);
  EXPECT_EQ(OpenZebsPerformanceHandle(), nullptr);
  const Diagnostic attempt = attemptLine(path(), nullptr);
  const Diagnostic failure = openFailureLine(path() + ": cannot open shared object file: No such file or directory");
  EXPECT_THAT(diagnostics(capture), ElementsAre(attempt, failure, attempt, failure, attempt, failure));
}

TEST_F(ZebsAbsent, NotASharedObjectIsAFailedOpenWithTheLoaderError) {
  const std::filesystem::path binary = path();
  std::filesystem::create_directories(binary.parent_path());
  std::ofstream(binary) << std::string(4096, 'x');
  StreamCapture capture(kJsonFormat);
  int metric = 0;
  EXPECT_EQ(WexaMulcSubmitLinkStatusMetric(&metric), 0);
  EXPECT_THAT(diagnostics(capture),
              ElementsAre(attemptLine(path(), nullptr), openFailureLine(path() + ": invalid ELF header")));
}

TEST_F(ZebsAbsent, AFrameworkThatAppearsLaterIsOpenedThen) {
  int metric = 0;
  EXPECT_EQ(WexaMulcSubmitLinkStatusMetric(&metric), 0);
  const std::filesystem::path binary = path();
  std::filesystem::create_directories(binary.parent_path());
  std::filesystem::copy_file(zebsPerformancePathIn(fakeZebsDirectory("full")), binary);
  void* handle = OpenZebsPerformanceHandle();
  ASSERT_NE(handle, nullptr);
  recordingOf(handle)->result = 9;
  EXPECT_EQ(WexaMulcSubmitLinkStatusMetric(&metric), 9);
  EXPECT_EQ(recordingOf(handle)->wexaMetric, &metric);
}

}  // namespace
