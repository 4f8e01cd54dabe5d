// The one-shot message when the reporting service cannot be used, or has no version: each runs in
// a process of its own with LD_LIBRARY_PATH naming one folder of the fake plugin.
#include <tamsel/reporting/Reporting.h>

#include "reporting/ReportingFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::testing {
namespace {

using ::testing::ElementsAre;

// LD_LIBRARY_PATH names the "absent" folder.
TEST(OneShotUnavailable, GivesFalseAndTracesTheLoadFailureOnlyTheFirstTime) {
  ReportingTrace trace;
  EXPECT_FALSE(reportingClassSendMsgToServer(1, 0, 90, 0, nullptr));
  std::vector<Diagnostic> errors;
  for (const Diagnostic& line : trace.lines()) {
    if (line.level == "ERROR") errors.push_back(line);
  }
  EXPECT_THAT(errors, ElementsAre(kCannotLoad, kClassCheckFailed));
  trace.skip();
  EXPECT_FALSE(reportingClassSendMsgToServer(1, 0, 90, 0, nullptr));
  EXPECT_THAT(trace.lines(), ElementsAre(kClassCheckFailed));
}

// LD_LIBRARY_PATH names the "noversion" folder.
TEST(OneShotWithoutVersion, SendsWithTheUnknownVersionAndTracesItsSignature) {
  ReportingTrace trace;
  EXPECT_TRUE(reportingClassSendMsgToServer(1, 0, 90, 0, nullptr));
  EXPECT_THAT(trace.lines(),
              ElementsAre(prefixedLine("ERROR",
                                       "bool reportingClassSendMsgToServer(uint32_t, uint16_t, uint16_t, "
                                       "uint16_t, PropertyDictionaryRef): ZqBundleVersion for Halvane class "
                                       "returned nil. Defaulting it to 'Unknown'")));
}

}  // namespace
}  // namespace tamsel::testing
