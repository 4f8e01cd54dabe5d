// Start-up, in a process of its own: the first entry point starts the trace.
#include "platform/UnifiedLogTesting.h"

#include <tamsel/trace/QzTrace.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tamsel::testing::takeUnifiedLogEntries;

TEST(Startup, FirstDiagnosticGoesToTheUnifiedLogThenStartsTheTrace) {
  tamsel::testing::setUnifiedLogCapture(tamsel::testing::UnifiedLogCapture::kInsteadOfJournal);
  ASSERT_EQ(gQzTraceErrorLogLevel, 255u);
  // A lookup does not start the trace.
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Net"), 255u);
  ASSERT_EQ(gQzTraceErrorLogLevel, 255u);

  // Before start-up the unified-log half passes for every level; its trace half starts the trace.
  QzTraceSetErrorLogLevelForModule("Net", 8);
  struct stat status {};
  const uint32_t expectedLevel = stat("/OstrelInternal", &status) == 0 ? 7 : 6;
  EXPECT_EQ(gQzTraceErrorLogLevel, expectedLevel);

  const auto entries = takeUnifiedLogEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, kQzTraceOSLogTypeDefault);
  EXPECT_EQ(entries[0].subsystem, "");  // still the default handle
  EXPECT_EQ(entries[0].text, "[TamselTrace][INFO] ErrorLogLevel for module \"<private>\" set to <private>.");
  EXPECT_EQ(entries[1].type, kQzTraceOSLogTypeDefault);
  EXPECT_EQ(entries[1].subsystem, "org.drevin.conference");
  EXPECT_EQ(entries[1].category, "TamselTrace");
  EXPECT_EQ(entries[1].text, "[TamselTrace][NOTICE] gQzTraceErrorLogLevel initialized to <private> (" +
                                 std::to_string(expectedLevel) + ")");
  EXPECT_EQ(entries[1].activity, "logging-started");
}

}  // namespace
