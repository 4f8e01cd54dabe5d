// No loadable service (none on the search path, or a file that is not a shared object): the
// loading fails once, and every creation fails at the class check.
#include "reporting/ZebFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ZebServiceAbsent, TheFirstCreationTracesTheLoadFailureAndEveryOneTheClassCheck) {
  ZebTrace trace;
  EXPECT_FALSE(createZebAgent());
  EXPECT_FALSE(createZebAgent());
  EXPECT_FALSE(createZebAgent());
  // The loader's reason follows at DEBUG.
  const auto reason = AllOf(Field(&Diagnostic::level, "DEBUG"),
                            Field(&Diagnostic::message, AllOf(StartsWith("_reportingZebRunOnce: "), HasSubstr("libHalvane.so.1"))));
  EXPECT_THAT(trace.lines(), ElementsAre(kZebCannotLoad, reason, kZebClassCheckFailed, kZebClassCheckFailed,
                                         kZebClassCheckFailed));
}

}  // namespace
}  // namespace tamsel::testing
