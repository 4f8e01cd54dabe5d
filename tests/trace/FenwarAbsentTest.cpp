// A program without any Fenwar: the library's weak references stay unresolved.
#include <tamsel/trace/KxFenwar.h>

#include <gtest/gtest.h>

extern "C" bool fenwarAnyAnswerFromC(void);

namespace {

TEST(FenwarAbsent, EveryBridgeFunctionReturnsFalse) {
  int context = 0;
  int value = 0;
  EXPECT_FALSE(KxFenwarShouldLog(nullptr));
  EXPECT_FALSE(KxFenwarShouldLog(&context));
  EXPECT_FALSE(KxFenwarLog(&context, "category", "source", "message %d"));
  EXPECT_FALSE(KxFenwarLog(nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(KxFenwarNoteCheckpoint(&context, "category", "message"));
  EXPECT_FALSE(KxFenwarAddCallMetric_Int(&context, "category", "name", -1));
  EXPECT_FALSE(KxFenwarAddCallMetric_Double(&context, "category", "name", 0.5));
  EXPECT_FALSE(KxFenwarAddLogFile(&value, &value, &value, &value));
  EXPECT_FALSE(KxFenwarPerformSnapshot());
  EXPECT_FALSE(KxFenwarAction(&value, &value, 3));
  EXPECT_FALSE(KxFenwarBegin(&value, -1));
  EXPECT_FALSE(KxFenwarEnd(&value));
}

TEST(FenwarAbsent, CClientsSeeTheSameFunctions) { EXPECT_FALSE(fenwarAnyAnswerFromC()); }

}  // namespace
