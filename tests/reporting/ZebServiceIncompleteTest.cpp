// A service without its class (absent, or refused by the registry) or without one of the five
// session-info keys: it loads, but every creation fails at the class check.
#include "reporting/ZebFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tamsel::testing {
namespace {

using ::testing::ElementsAre;

std::vector<Diagnostic> zebLines(ZebTraceCapture& trace) {
  std::vector<Diagnostic> lines;
  for (const Diagnostic& line : trace.lines()) {
    if (line.file == kZebFile) lines.push_back(line);
  }
  return lines;
}

TEST(ZebServiceIncomplete, EveryCreationFailsAtTheClassCheck) {
  ZebTraceCapture trace;
  EXPECT_FALSE(createZebAgent());
  EXPECT_FALSE(createZebAgent());
  EXPECT_THAT(zebLines(trace), ElementsAre(zebClassCheckLine(), zebClassCheckLine()));
}

}  // namespace
}  // namespace tamsel::testing
