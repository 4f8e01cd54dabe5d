#include <tamsel/trace/KxFenwar.h>

#include "fakes/FenwarRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tamsel {
namespace {

using fakes::FenwarAnswers;
using fakes::FenwarCall;
using fakes::FenwarRecorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Functions = std::vector<std::string>;

class FenwarBridge : public ::testing::Test {
 protected:
  void SetUp() override { FenwarRecorder::reset(); }

  // The one call of `function`; fails the test when there is not exactly one.
  static FenwarCall onlyCallOf(const char* function) {
    auto calls = FenwarRecorder::callsOf(function);
    EXPECT_EQ(calls.size(), 1u) << function;
    return calls.empty() ? FenwarCall{} : calls.front();
  }

  int context_ = 0;
  int first_ = 0, second_ = 0, third_ = 0, fourth_ = 0;
};

// ---- guards ----

struct GuardedCase {
  const char* bridge;
  const char* guard;
  bool FenwarAnswers::*guardAnswer;
  const char* operation;
  std::function<bool()> invoke;
};

void PrintTo(const GuardedCase& c, std::ostream* os) { *os << c.bridge; }

class FenwarBridgeGuard : public FenwarBridge, public ::testing::WithParamInterface<GuardedCase> {
 protected:
  void answer(bool guard, bool operation) {
    FenwarAnswers answers;
    answers.*GetParam().guardAnswer = guard;
    answers.operations = operation;
    FenwarRecorder::reset(answers);
  }
};

TEST_P(FenwarBridgeGuard, GuardSayingNoSkipsTheOperation) {
  answer(false, true);
  EXPECT_FALSE(GetParam().invoke());
  EXPECT_EQ(FenwarRecorder::functionsCalled(), Functions{GetParam().guard});
}

TEST_P(FenwarBridgeGuard, GuardIsAskedFirstWithANullContextThenTheOperationAnswers) {
  for (const bool operationAnswer : {true, false}) {
    SCOPED_TRACE(operationAnswer);
    answer(true, operationAnswer);
    EXPECT_EQ(GetParam().invoke(), operationAnswer);
    EXPECT_EQ(FenwarRecorder::functionsCalled(), (Functions{GetParam().guard, GetParam().operation}));
    EXPECT_EQ(onlyCallOf(GetParam().guard).context, nullptr);
  }
}

int gContext;
int gValue;

INSTANTIATE_TEST_SUITE_P(
    Bridge, FenwarBridgeGuard,
    ::testing::Values(
        GuardedCase{"KxFenwarLog", "FenwarShouldLog", &FenwarAnswers::shouldLog, "FenwarLog",
                    [] { return KxFenwarLog(&gContext, "c", "s", "m"); }},
        GuardedCase{"KxFenwarNoteCheckpoint", "FenwarShouldLogCheckpoints", &FenwarAnswers::shouldLogCheckpoints,
                    "FenwarNoteCheckpoint", [] { return KxFenwarNoteCheckpoint(&gContext, "c", "m"); }},
        GuardedCase{"KxFenwarAddCallMetric_Int", "FenwarShouldLogCallMetric", &FenwarAnswers::shouldLogCallMetric,
                    "FenwarAddCallMetric_Int", [] { return KxFenwarAddCallMetric_Int(&gContext, "c", "n", 1); }},
        GuardedCase{"KxFenwarAddCallMetric_Double", "FenwarShouldLogCallMetric",
                    &FenwarAnswers::shouldLogCallMetric, "FenwarAddCallMetric_Double",
                    [] { return KxFenwarAddCallMetric_Double(&gContext, "c", "n", 1.0); }},
        GuardedCase{"KxFenwarAddLogFile", "FenwarShouldLog", &FenwarAnswers::shouldLog, "FenwarAddLogFile",
                    [] { return KxFenwarAddLogFile(&gValue, &gValue, &gValue, &gValue); }},
        GuardedCase{"KxFenwarAction", "FenwarShouldLog", &FenwarAnswers::shouldLog, "FenwarAction",
                    [] { return KxFenwarAction(&gValue, &gValue, 1); }},
        GuardedCase{"KxFenwarBegin", "FenwarShouldLog", &FenwarAnswers::shouldLog, "FenwarBeginSession",
                    [] { return KxFenwarBegin(&gValue, 1); }},
        GuardedCase{"KxFenwarEnd", "FenwarShouldLog", &FenwarAnswers::shouldLog, "FenwarEndSession",
                    [] { return KxFenwarEnd(&gValue); }}),
    [](const auto& test) { return std::string(test.param.bridge); });

TEST_F(FenwarBridge, ShouldLogPassesTheCallersContextAndReturnsTheAnswer) {
  for (const bool answer : {true, false}) {
    FenwarRecorder::reset({.shouldLog = answer});
    EXPECT_EQ(KxFenwarShouldLog(&context_), answer);
    EXPECT_EQ(FenwarRecorder::functionsCalled(), Functions{"FenwarShouldLog"});
    EXPECT_EQ(onlyCallOf("FenwarShouldLog").context, &context_);
  }
}

TEST_F(FenwarBridge, PerformSnapshotCallsNothing) {
  EXPECT_FALSE(KxFenwarPerformSnapshot());
  EXPECT_THAT(FenwarRecorder::calls(), IsEmpty());
}

// ---- arguments ----

TEST_F(FenwarBridge, LogHandsOnCopiesOfItsTextsAndTheMessageAsAnArgument) {
  const char category[] = "base";
  const char source[] = "TamselTrace";
  const char message[] = "12:00:00.000001 100% done, %d %s %n";
  ASSERT_TRUE(KxFenwarLog(&context_, category, source, message));

  const FenwarCall call = onlyCallOf("FenwarLog");
  EXPECT_EQ(call.context, &context_);
  EXPECT_EQ(call.category, "base");
  EXPECT_EQ(call.source, "TamselTrace");
  EXPECT_EQ(call.format, "%s");
  EXPECT_EQ(call.message, message);
  ASSERT_EQ(call.textAddresses.size(), 3u);
  EXPECT_NE(call.textAddresses[0], category);
  EXPECT_NE(call.textAddresses[1], source);
  EXPECT_NE(call.textAddresses[2], message);
}

TEST_F(FenwarBridge, NoteCheckpointHandsOnCopiesAndTheMessageAsAnArgument) {
  const char category[] = "videoengine";
  const char message[] = "%d%%";
  ASSERT_TRUE(KxFenwarNoteCheckpoint(&context_, category, message));

  const FenwarCall call = onlyCallOf("FenwarNoteCheckpoint");
  EXPECT_EQ(call.context, &context_);
  EXPECT_EQ(call.category, "videoengine");
  EXPECT_EQ(call.format, "%s");
  EXPECT_EQ(call.message, "%d%%");
  ASSERT_EQ(call.textAddresses.size(), 2u);
  EXPECT_NE(call.textAddresses[0], category);
  EXPECT_NE(call.textAddresses[1], message);
}

TEST_F(FenwarBridge, AbsentTextsArePassedAsNullNotAsEmptyTexts) {
  ASSERT_TRUE(KxFenwarLog(nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(KxFenwarNoteCheckpoint(nullptr, nullptr, nullptr));
  ASSERT_TRUE(KxFenwarAddCallMetric_Int(nullptr, nullptr, nullptr, 0));
  ASSERT_TRUE(KxFenwarAddCallMetric_Double(nullptr, nullptr, nullptr, 0.0));
  // An empty text stays an empty text.
  ASSERT_TRUE(KxFenwarLog(nullptr, "", "", ""));

  const auto logs = FenwarRecorder::callsOf("FenwarLog");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].category, std::nullopt);
  EXPECT_EQ(logs[0].source, std::nullopt);
  EXPECT_EQ(logs[0].message, std::nullopt);
  EXPECT_THAT(logs[0].textAddresses, ElementsAre(nullptr, nullptr, nullptr));
  EXPECT_EQ(logs[1].category, "");
  EXPECT_EQ(logs[1].message, "");

  const FenwarCall checkpoint = onlyCallOf("FenwarNoteCheckpoint");
  EXPECT_EQ(checkpoint.category, std::nullopt);
  EXPECT_EQ(checkpoint.message, std::nullopt);
  for (const char* metric : {"FenwarAddCallMetric_Int", "FenwarAddCallMetric_Double"}) {
    const FenwarCall call = onlyCallOf(metric);
    EXPECT_EQ(call.category, std::nullopt) << metric;
    EXPECT_EQ(call.name, std::nullopt) << metric;
  }
}

TEST_F(FenwarBridge, CallMetricsPassContextTextsAndValueUnchanged) {
  const char category[] = "TamselTrace";
  const char name[] = "videoengine.bitrate";
  ASSERT_TRUE(KxFenwarAddCallMetric_Int(&context_, category, name, std::numeric_limits<int32_t>::min()));
  ASSERT_TRUE(KxFenwarAddCallMetric_Double(&context_, category, name, -0.125));

  const FenwarCall integer = onlyCallOf("FenwarAddCallMetric_Int");
  EXPECT_EQ(integer.context, &context_);
  EXPECT_EQ(integer.category, "TamselTrace");
  EXPECT_EQ(integer.name, "videoengine.bitrate");
  EXPECT_EQ(integer.intValue, std::numeric_limits<int32_t>::min());
  EXPECT_THAT(integer.textAddresses, ::testing::Not(::testing::Contains(static_cast<const void*>(name))));

  const FenwarCall real = onlyCallOf("FenwarAddCallMetric_Double");
  EXPECT_EQ(real.context, &context_);
  EXPECT_EQ(real.name, "videoengine.bitrate");
  EXPECT_EQ(real.doubleValue, -0.125);
}

TEST_F(FenwarBridge, OpaqueValuesArePassedUnchanged) {
  ASSERT_TRUE(KxFenwarAddLogFile(&first_, &second_, nullptr, &fourth_));
  ASSERT_TRUE(KxFenwarAction(&third_, &fourth_, -7));
  ASSERT_TRUE(KxFenwarEnd(&second_));

  EXPECT_THAT(onlyCallOf("FenwarAddLogFile").opaque, ElementsAre(&first_, &second_, nullptr, &fourth_));
  const FenwarCall action = onlyCallOf("FenwarAction");
  EXPECT_THAT(action.opaque, ElementsAre(&third_, &fourth_));
  EXPECT_EQ(action.intValue, -7);
  const FenwarCall end = onlyCallOf("FenwarEndSession");
  EXPECT_EQ(end.context, nullptr);
  EXPECT_THAT(end.opaque, ElementsAre(&second_));
}

TEST_F(FenwarBridge, BeginSignExtendsItsFlagAndPassesANullContext) {
  for (const int8_t flag : {int8_t{-1}, int8_t{-128}, int8_t{127}, int8_t{0}, int8_t{1}}) {
    FenwarRecorder::reset();
    ASSERT_TRUE(KxFenwarBegin(&first_, flag));
    const FenwarCall begin = onlyCallOf("FenwarBeginSession");
    EXPECT_EQ(begin.intValue, int32_t{flag});
    EXPECT_EQ(begin.context, nullptr);
    EXPECT_THAT(begin.opaque, ElementsAre(&first_));
  }
}

TEST_F(FenwarBridge, ConcurrentCallersAreEachForwardedOnce) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        const std::string message = std::to_string(t) + "/" + std::to_string(i);
        KxFenwarLog(nullptr, "category", "source", message.c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> messages;
  for (const auto& call : FenwarRecorder::callsOf("FenwarLog")) messages.insert(call.message.value_or("<null>"));
  EXPECT_EQ(FenwarRecorder::callsOf("FenwarLog").size(), std::size_t{kThreads * kCallsPerThread});
  EXPECT_EQ(messages.size(), std::size_t{kThreads * kCallsPerThread});
  EXPECT_EQ(FenwarRecorder::callsOf("FenwarShouldLog").size(), std::size_t{kThreads * kCallsPerThread});
}

}  // namespace
}  // namespace tamsel
