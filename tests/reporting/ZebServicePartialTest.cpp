// A service that lacks only what the variant does not use (the upload-server and user-info keys)
// serves it as a complete one.
#include "reporting/ZebFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::testing {
namespace {

TEST(ZebServicePartial, CreationSucceedsWithoutTheAgentsKeys) {
  ZebTrace trace;
  EXPECT_TRUE(createZebAgent());
  EXPECT_THAT(trace.lines(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tamsel::testing
