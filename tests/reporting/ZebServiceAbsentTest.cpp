// No loadable service (none on the search path, or a file that is not a shared object): the
// loading fails once, and every creation fails at the class check.
#include "reporting/ZebFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::testing {
namespace {

using ::testing::ElementsAre;

TEST(ZebServiceAbsent, TheFirstCreationTracesTheLoadFailureAndEveryOneTheClassCheck) {
  ZebTraceCapture trace;
  EXPECT_FALSE(createZebAgent());
  EXPECT_THAT(trace.lines(), ElementsAre(zebLoadFailureLine(), zebClassCheckLine()));
  EXPECT_FALSE(createZebAgent());
  EXPECT_FALSE(createZebAgent());
  EXPECT_THAT(trace.lines(), ElementsAre(zebLoadFailureLine(), zebClassCheckLine(), zebClassCheckLine(),
                                         zebClassCheckLine()));
}

}  // namespace
}  // namespace tamsel::testing
