// The module filter, in a process of its own: once switched on it stays on.
#include "platform/UnifiedLogTesting.h"
#include "trace/StreamCapture.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using tamsel::testing::StreamCapture;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ctest runs every test in a process of its own, so each starts with the filter off.
TEST(ModuleFilterOff, EveryModuleHasTheGlobalLevel) {
  // Warning is level 5, the number the lookups below must give for names without an entry, the
  // empty name included.
  QzTraceSetErrorLogLevel(kQzTraceLevelWarning);
  EXPECT_FALSE(gQzTraceModuleFilterEnabled);
  for (const char* module : {"Net", "net", "Audio", ""}) EXPECT_EQ(QzTraceGetErrorLogLevelForModule(module), 5u);
  QzTraceSetErrorLogLevelForModule(nullptr, 8);  // creates the filter only
  EXPECT_FALSE(gQzTraceModuleFilterEnabled);
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Net"), 5u);
}

// With a global level of 5, an entry overrides it both ways: Net at 8 lets a level 8 print
// through, while Audio at 3 stops a level 4 print that the global level alone would pass.
TEST(ModuleLevels, EntriesMakeModulesLouderOrQuieter) {
  QzTraceSetErrorLogLevel(kQzTraceLevelWarning);
  StreamCapture capture(0);
  QzTraceSetErrorLogLevelForModule("Net", 8);
  QzTraceSetErrorLogLevelForModule("Audio", 3);
  QzTraceSetErrorLogLevelForModule("Twice", 4);
  // A second call for the same name replaces the first entry, so the lookup must give 9 and not 4.
  QzTraceSetErrorLogLevelForModule("Twice", 9);
  EXPECT_TRUE(gQzTraceModuleFilterEnabled);
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Net"), 8u);
  // Names are compared with their case: "net" does not find the entry for "Net" and falls back to
  // 5.
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("net"), 5u);
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Other"), 5u);
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Twice"), 9u);
  // Leaves out whatever the set-up wrote, so that the text read below comes from the four prints.
  capture.skipWritten();
  QzTracePrint_(8, "Net", "F", 1, "net debug passes");
  QzTracePrint_(8, "net", "F", 2, "lower-case net does not");
  QzTracePrint_(4, "Audio", "F", 3, "audio assert does not");
  QzTracePrint_(3, "Audio", "F", 4, "audio error passes");
  const std::string text = capture.text();
  EXPECT_THAT(text, HasSubstr("net debug passes"));
  EXPECT_THAT(text, HasSubstr("audio error passes"));
  // Both messages that must be dropped contain "does not", so one check covers them.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("does not")));
}

// The message about a level change is itself an INFO record of the module TamselTrace, so that
// module's entry decides whether the stream gets it, not the entry being set.
TEST(ModuleLevels, TheLevelMessageFollowsTheLibrarysOwnModuleLevel) {
  QzTraceSetErrorLogLevel(kQzTraceLevelWarning);
  StreamCapture capture(0);
  QzTraceSetErrorLogLevelForModule("Quiet", 2);
  EXPECT_THAT(capture.text(), IsEmpty());  // INFO is above TamselTrace's effective level 5
  QzTraceSetErrorLogLevelForModule("TamselTrace", 9);
  // The entry for TamselTrace may report itself once it is in force; only the message for Loud is
  // wanted below.
  capture.skipWritten();
  QzTraceSetErrorLogLevelForModule("Loud", 8);
  EXPECT_THAT(capture.text(), HasSubstr(", INFO, [TamselTrace],\"ErrorLogLevel for module \"Loud\" set to DEBUG.\""));
  // Back to 5, the effective level the module had before it got an entry.
  QzTraceSetErrorLogLevelForModule("TamselTrace", 5);
}

// The same level message also goes to the unified log, where the global level alone decides:
// nothing arrives at Error, one entry at Warning, though no module entry for TamselTrace is set.
TEST(ModuleLevels, UnifiedLogHalfFollowsTheGlobalLevel) {
  tamsel::testing::setUnifiedLogCapture(tamsel::testing::UnifiedLogCapture::kInsteadOfJournal);
  QzTraceSetErrorLogLevel(kQzTraceLevelError);
  tamsel::testing::takeUnifiedLogEntries();  // start-up's own notice
  QzTraceSetErrorLogLevelForModule("A", 1);  // INFO needs a global level of 5 in the unified log
  EXPECT_THAT(tamsel::testing::takeUnifiedLogEntries(), IsEmpty());
  QzTraceSetErrorLogLevel(kQzTraceLevelWarning);
  // Empties the capture after the global change, so that the single entry counted below belongs to
  // B.
  tamsel::testing::takeUnifiedLogEntries();
  QzTraceSetErrorLogLevelForModule("B", 1);
  const auto entries = tamsel::testing::takeUnifiedLogEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, kQzTraceOSLogTypeDefault);
  // Module name and level are masked here, while the stream shows both in plain text.
  EXPECT_EQ(entries[0].text, "[TamselTrace][INFO] ErrorLogLevel for module \"<private>\" set to <private>.");
  tamsel::testing::setUnifiedLogCapture(tamsel::testing::UnifiedLogCapture::kOff);
}

// A thread remembers its last lookup: a changed level and a module added later must still be seen.
TEST(ModuleLevels, PrintsFollowChangedAndAddedModulesOnOneThread) {
  QzTraceSetErrorLogLevel(kQzTraceLevelWarning);
  // Level 0 silences the INFO messages about level changes, so the captured text holds prints
  // only.
  QzTraceSetErrorLogLevelForModule("TamselTrace", 0);
  StreamCapture capture(0);
  QzTraceSetErrorLogLevelForModule("Net", 8);
  QzTracePrint_(8, "Net", "F", 1, "first passes");
  // Looks up Late while it has no entry, so 8 is measured against the global 5. This answer must
  // not outlive the entry added further down.
  QzTracePrint_(8, "Late", "F", 2, "late before its entry does not");
  QzTraceSetErrorLogLevelForModule("Net", 3);
  QzTracePrint_(8, "Net", "F", 3, "lowered does not");
  // Forty more entries make the filter much larger between the two lookups of Late, so a
  // remembered result is tested against growth as well as against a changed value.
  for (int i = 0; i < 40; ++i) QzTraceSetErrorLogLevelForModule(("Grow" + std::to_string(i)).c_str(), 1);
  QzTraceSetErrorLogLevelForModule("Late", 8);
  QzTracePrint_(8, "Late", "F", 4, "late after its entry passes");
  QzTraceSetErrorLogLevelForModule("Net", 9);
  QzTracePrint_(8, "Net", "F", 5, "raised again passes");
  const std::string text = capture.text();
  EXPECT_THAT(text, HasSubstr("first passes"));
  EXPECT_THAT(text, HasSubstr("late after its entry passes"));
  EXPECT_THAT(text, HasSubstr("raised again passes"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("does not")));
  EXPECT_EQ(QzTraceGetErrorLogLevelForModule("Grow39"), 1u);
}

// Four threads look levels up without pause while the main thread adds 200 modules. A reader may
// see a module before or after its entry exists, but never a value that was not set.
TEST(ModuleLevels, LookupsStayCorrectWhileLevelsAreSet) {
  QzTraceSetErrorLogLevel(kQzTraceLevelWarning);
  QzTraceSetErrorLogLevelForModule("TamselTrace", 0);  // keep the level messages out of the way
  QzTraceSetErrorLogLevelForModule("Net", 8);
  constexpr int kModules = 200;
  std::vector<std::string> names;
  for (int i = 0; i < kModules; ++i) names.push_back("Mod" + std::to_string(i));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (const std::string& name : names) {
          const uint32_t level = QzTraceGetErrorLogLevelForModule(name.c_str());
          // 5 is the global level before the entry is added, 8 the level after it.
          if (level != 5 && level != 8) wrong.fetch_add(1);
        }
        // Net got its entry before the readers started, so even 5 is wrong here: adding other
        // modules must not hide an existing one.
        if (QzTraceGetErrorLogLevelForModule("Net") != 8) wrong.fetch_add(1);
      }
    });
  }
  for (const std::string& name : names) QzTraceSetErrorLogLevelForModule(name.c_str(), 8);
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const std::string& name : names) EXPECT_EQ(QzTraceGetErrorLogLevelForModule(name.c_str()), 8u) << name;
}

}  // namespace
