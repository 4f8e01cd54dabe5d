// The console function: formatting, the replaceable output function and its default output.
#include "platform/StandardErrorCapture.h"
#include "platform/CommaLocale.h"

#include <tamsel/trace/YxLog.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" const char* tamselYxLogFromC(int value);

namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

struct Output {
  std::string bytes;
  bool terminated;  // a NUL followed the bytes
  bool banner;
};

std::mutex gMutex;
std::vector<Output> gOutputs;

void record(const char* bytes, uint32_t length, bool banner) {
  std::lock_guard lock(gMutex);
  gOutputs.push_back({std::string(bytes, length), bytes[length] == '\0', banner});
}

std::vector<Output> takeOutputs() {
  std::lock_guard lock(gMutex);
  return std::exchange(gOutputs, {});
}

class ConsoleFunction : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = YxLogSetOutputFunction(record); }
  void TearDown() override {
    YxLogSetOutputFunction(previous_);
    takeOutputs();
  }
  YxLogOutputFunction previous_ = nullptr;
};

MATCHER_P(OutputIs, bytes, "") { return arg.bytes == bytes && arg.terminated && arg.banner; }

TEST_F(ConsoleFunction, HandsTheFormattedBytesUnchangedToTheOutputFunction) {
  YxLog("call %d of %s", 3, "ten");
  YxLog("ends with a newline\n");
  YxLog("%s", "");
  EXPECT_THAT(takeOutputs(), ElementsAre(OutputIs("call 3 of ten"), OutputIs("ends with a newline\n"), OutputIs("")));
}

TEST_F(ConsoleFunction, FormatsInThePosixLocale) {
  const locale_t comma = tamsel::testing::commaDecimalLocale();
  if (comma == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no comma-decimal locale can be made here";
  tamsel::testing::ThreadLocaleScope scope(comma);
  YxLog("%.1f", 2.5);
  EXPECT_THAT(takeOutputs(), ElementsAre(OutputIs("2.5")));
}

TEST_F(ConsoleFunction, NullOrFailingFormatIsDropped) {
  YxLog(nullptr);
  // No wide character beyond ASCII converts in the POSIX locale.
  YxLog("%ls", L"\u00e9");
  EXPECT_TRUE(takeOutputs().empty());
}

TEST_F(ConsoleFunction, SetReturnsTheFunctionReplacedAndNullRestoresTheDefault) {
  EXPECT_EQ(YxLogGetOutputFunction(), record);
  EXPECT_EQ(YxLogSetOutputFunction(nullptr), record);
  const YxLogOutputFunction standardOutput = YxLogGetOutputFunction();
  EXPECT_NE(standardOutput, nullptr);
  EXPECT_EQ(standardOutput, previous_);
  EXPECT_EQ(YxLogSetOutputFunction(record), standardOutput);
}

TEST_F(ConsoleFunction, HeaderCompilesAsCAndTakesACOutputFunction) {
  const char* seen = tamselYxLogFromC(7);
  ASSERT_NE(seen, nullptr);
  EXPECT_STREQ(seen, "from C 7 text");
  EXPECT_EQ(YxLogGetOutputFunction(), record);
}

TEST_F(ConsoleFunction, OutputFunctionMayBeSwappedWhileOtherThreadsLog) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) YxLog("message %d", i);
    });
  }
  for (int i = 0; i < 200; ++i) {
    YxLogSetOutputFunction(record);
    EXPECT_EQ(YxLogGetOutputFunction(), record);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(takeOutputs().size(), 800u);
}


TEST(ConsoleFunctionDefaultOutput, WritesOneLineWithTheHeaderToStandardError) {
  ASSERT_EQ(YxLogSetOutputFunction(nullptr), YxLogGetOutputFunction());
  tamsel::testing::StandardErrorCapture standardError;
  YxLog("value %d", 42);
  YxLog("own newline\n");
  const std::string header = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} " +
                             std::string(program_invocation_short_name) + "\\[" + std::to_string(getpid()) + "\\] ";
  EXPECT_THAT(standardError.take(), MatchesRegex(header + "value 42\n" + header + "own newline\n"));
  YxLogGetOutputFunction()("no header", 9, false);
  EXPECT_EQ(standardError.take(), "no header\n");
}

}  // namespace
