// A service whose bundle information has no version: "Unknown" is used, traced on every creation.
#include "fakes/HalvaneFake.h"
#include "reporting/ZebFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::testing {
namespace {

using ::testing::ElementsAre;

TEST(ZebServiceVersionless, TheVersionIsUnknownAndTraced) {
  fakeHalvaneReset();
  ZebTrace trace;
  EXPECT_TRUE(createZebAgent());
  EXPECT_TRUE(createZebAgent());
  const Diagnostic versionLine = zebPrefixedLine(
      "ERROR",
      "HalvaneRef reportingZebCreateAgent(const char *, const char *, uint16_t, uint32_t): ZqBundleVersion for "
      "Halvane class returned nil. Defaulting it to 'Unknown'");
  EXPECT_THAT(trace.lines(), ElementsAre(versionLine, versionLine));
  for (const FakeHalvaneCall& init : fakeHalvaneCallsOf(FakeHalvaneOperation::Init)) {
    const PropertyValue* version = init.sessionInfo->find("kHalvaneSessionInfoClientVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->description(), "Unknown");
  }
}

}  // namespace
}  // namespace tamsel::testing
