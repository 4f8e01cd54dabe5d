// A service without its class (absent, or refused by the registry) or without one of the five
// session-info keys: it loads, but every creation fails at the class check.
#include "reporting/ZebFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::testing {
namespace {

TEST(ZebServiceIncomplete, EveryCreationFailsAtTheClassCheck) {
  ZebTrace trace;
  EXPECT_FALSE(createZebAgent());
  EXPECT_FALSE(createZebAgent());
  EXPECT_THAT(trace.lines(), ::testing::ElementsAre(kZebClassCheckFailed, kZebClassCheckFailed));
}

}  // namespace
}  // namespace tamsel::testing
