// The trace's lifecycle, each scenario run by tamsel-lifecycle-scenario in a process of its own:
// every record is numbered, and the file is read back whole.
#include "trace/LogFileReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tamsel::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr int kCannotRunHere = 77;

struct ScenarioRun {
  int status = -1;
  std::chrono::milliseconds took{0};
};

struct Options {
  std::vector<std::string> prefix;  // such as unshare, before the program
  // A forked child's exit has the parent's threads' memory, unreachable to a leak checker.
  bool checkLeaks = true;
  // Freed memory held back by the address sanitizer would hide what the process keeps.
  bool measuresMemory = false;
};

ScenarioRun runScenario(const std::string& scenario, const TempDirectory& folder, Options options = {}) {
  std::vector<std::string> prefix = std::move(options.prefix);
  std::vector<std::string> words = prefix;
  words.insert(words.end(), {TAMSEL_LIFECYCLE_SCENARIO, scenario, folder.path()});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The sanitizers' own handlers would answer the failure signals before the default action.
  // A child that starts threads after a fork is what the fork scenario is about.
  std::vector<std::string> environment;
  std::string threadOptions = "TSAN_OPTIONS=die_after_fork=0:handle_segv=0:handle_abort=0:handle_sigbus=0";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.rfind("TSAN_OPTIONS=", 0) == 0) {
      threadOptions += ":" + text.substr(13);
    } else if (text.rfind("ASAN_OPTIONS=", 0) != 0) {
      environment.push_back(text);
    }
  }
  environment.push_back(threadOptions);
  environment.emplace_back(std::string("ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:detect_leaks=") +
                           (options.checkLeaks ? "1" : "0") + (options.measuresMemory ? ":quarantine_size_mb=0" : ""));
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  ScenarioRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot run " << argv[0];
    return run;
  }
  waitpid(pid, &run.status, 0);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return run;
}

bool exitedWith(const ScenarioRun& run, int code) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code; }

// The numbers of each tag's records ("<tag> <n>") of the Lifecycle module, in file order; every
// line must be one JSON record.
std::map<std::string, std::vector<int>> numbersByTag(const std::string& bytes) {
  std::map<std::string, std::vector<int>> numbers;
  for (const std::string& message : messagesOf(bytes, "Lifecycle")) {
    const std::size_t blank = message.rfind(' ');
    numbers[message.substr(0, blank)].push_back(std::stoi(message.substr(blank + 1)));
  }
  return numbers;
}

// 0, 1, ..., count - 1 in order: nothing lost, nothing twice.
::testing::AssertionResult isPrefix(const std::vector<int>& numbers, std::size_t atLeast = 1) {
  if (numbers.size() < atLeast) return ::testing::AssertionFailure() << numbers.size() << " records";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != static_cast<int>(i)) {
      return ::testing::AssertionFailure() << "record " << i << " of " << numbers.size() << " is " << numbers[i];
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> diagnosticsOf(const std::string& bytes) { return messagesOf(bytes, "TamselTrace"); }

TEST(Lifecycle, ReturnFromMainWritesEveryRecordOnce) {
  const TempDirectory folder;
  ASSERT_TRUE(exitedWith(runScenario("return-from-main", folder), 0));
  const auto numbers = numbersByTag(fileBytes(folder / "trace.log"));
  EXPECT_TRUE(isPrefix(numbers.at("main"), 20000));
  EXPECT_EQ(numbers.at("main").size(), 20000u);
}

TEST(Lifecycle, ExitFromAnotherThreadWhileThreadsTrace) {
  const TempDirectory folder;
  ASSERT_TRUE(exitedWith(runScenario("exit-from-thread", folder), 0));
  const auto numbers = numbersByTag(fileBytes(folder / "trace.log"));
  EXPECT_TRUE(isPrefix(numbers.at("main"), 1000));
  // Each tracing thread's records up to the exit, none twice, no line torn.
  for (int t = 0; t < 4; ++t) {
    const std::string tag = "t" + std::to_string(t);
    if (numbers.count(tag) != 0) {
      EXPECT_TRUE(isPrefix(numbers.at(tag))) << tag;
    }
  }
}

class FailureSignal : public ::testing::TestWithParam<int> {};

TEST_P(FailureSignal, LastCriticalRecordIsWrittenAndTheSignalEndsTheProcess) {
  const TempDirectory folder;
  const ScenarioRun run = runScenario(GetParam() == SIGSEGV ? "segv" : "abort", folder);
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
  EXPECT_EQ(WTERMSIG(run.status), GetParam());
  auto numbers = numbersByTag(fileBytes(folder / "trace.log"));
  EXPECT_TRUE(isPrefix(numbers["before"], 100));
  EXPECT_EQ(numbers["last words"], std::vector<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Signals, FailureSignal, ::testing::Values(SIGSEGV, SIGABRT),
                         [](const auto& signal) { return signal.param == SIGSEGV ? "Segv" : "Abort"; });

TEST(Lifecycle, TwoHundredForksWithTracingThreadsInTheParent) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in the child of a multithreaded fork";
#endif
  const TempDirectory folder;
  ASSERT_TRUE(exitedWith(runScenario("forks", folder, {.prefix = {}, .checkLeaks = false}), 0));
  // The daemon's grandchild may still be writing: wait for its mark.
  for (int i = 0; i < 1000 && !std::filesystem::exists(folder / "daemon.done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto numbers = numbersByTag(fileBytes(folder / "trace.log"));
  EXPECT_TRUE(isPrefix(numbers.at("before fork"), 200));
  EXPECT_EQ(numbers.at("before fork").size(), 200u);
  for (int i = 0; i < 200; ++i) {
    const std::string tag = "child " + std::to_string(i);
    ASSERT_EQ(numbers.count(tag), 1u) << tag;
    EXPECT_TRUE(isPrefix(numbers.at(tag), 50)) << tag;
    EXPECT_EQ(numbers.at(tag).size(), 50u) << tag;
  }
  for (int t = 0; t < 3; ++t) EXPECT_TRUE(isPrefix(numbers.at("t" + std::to_string(t)))) << t;
  ASSERT_EQ(numbers.count("daemon"), 1u);
  EXPECT_TRUE(isPrefix(numbers.at("daemon"), 1000));
}

TEST(Lifecycle, ResetsUnderLoadKeepEveryRecordAndEveryLineJson) {
  const TempDirectory folder;
  ASSERT_TRUE(exitedWith(runScenario("resets", folder), 0));
  const auto numbers = numbersByTag(fileBytes(folder / "trace.log"));  // fails on a line that is not JSON
  for (int t = 0; t < 8; ++t) {
    const std::string tag = "t" + std::to_string(t);
    ASSERT_EQ(numbers.count(tag), 1u) << tag;
    EXPECT_TRUE(isPrefix(numbers.at(tag), 4000)) << tag;
    EXPECT_EQ(numbers.at(tag).size(), 4000u) << tag;
  }
}

TEST(Lifecycle, PipeWhoseReaderLeavesEndsNothing) {
  const TempDirectory folder;
  const ScenarioRun run = runScenario("pipe", folder);
  EXPECT_TRUE(exitedWith(run, 0)) << "status " << run.status;
}

TEST(Lifecycle, StalledFifoStaysUnderTheCapAndTheExitReturns) {
  const TempDirectory folder;
  const ScenarioRun run = runScenario("fifo", folder, {.prefix = {}, .checkLeaks = true, .measuresMemory = true});
  ASSERT_TRUE(exitedWith(run, 0)) << "status " << run.status;
  EXPECT_LT(run.took, std::chrono::seconds(30));
  // 300,000 records of some 230 bytes would be 70 MB; the cap is 8 MiB. ThreadSanitizer's shadow
  // memory multiplies both.
#if defined(__SANITIZE_THREAD__)
  constexpr long kShadowFactor = 4;
#else
  constexpr long kShadowFactor = 1;
#endif
  const long growthKilobytes = std::stol(fileBytes(folder / "growth"));
  EXPECT_LT(growthKilobytes, 40 * 1024 * kShadowFactor);
  const std::string bytes = fileBytes(folder / "trace.log");
  EXPECT_THAT(diagnosticsOf(bytes), Contains(HasSubstr("trace records were dropped: the trace queue held more than 8388608 bytes.")));
}

TEST(Lifecycle, LogFolderRemovedAndMadeAgain) {
  const TempDirectory folder;
  ASSERT_TRUE(exitedWith(runScenario("folder", folder), 0));
  const std::string fresh = fileBytes(folder / "logs/trace.log");
  const std::string old = fileBytes(folder / "old.log");
  const auto freshNumbers = numbersByTag(fresh);
  const auto oldNumbers = numbersByTag(old);
  // "starting over" once, in the new file, and only once the reopening worked.
  const std::string startingOver = "Previous log file truncated, starting over. . .";
  const std::vector<std::string> freshDiagnostics = diagnosticsOf(fresh);
  EXPECT_EQ(std::count(freshDiagnostics.begin(), freshDiagnostics.end(), startingOver), 1);
  EXPECT_THAT(diagnosticsOf(old), ::testing::Not(Contains(startingOver)));
  EXPECT_TRUE(isPrefix(oldNumbers.at("while gone"), 30));
  EXPECT_TRUE(isPrefix(freshNumbers.at("late"), 10));
  // Every record is in one of the two files, once.
  std::vector<int> after = oldNumbers.count("after") != 0 ? oldNumbers.at("after") : std::vector<int>{};
  const auto& freshAfter = freshNumbers.at("after");
  after.insert(after.end(), freshAfter.begin(), freshAfter.end());
  EXPECT_TRUE(isPrefix(after));
}

// The lines of a stream that are not whole records.
std::vector<std::string> tornLinesOf(const std::string& bytes) {
  std::vector<std::string> torn;
  for (const std::string& line : linesOf(bytes)) {
    const bool whole = line.size() > 3 && line.compare(line.size() - 3, 3, "}, ") == 0 &&
                       !nlohmann::json::parse(line.substr(0, line.size() - 2), nullptr, false).is_discarded();
    if (!whole) torn.push_back(line);
  }
  return torn;
}

TEST(Lifecycle, FullDiskCountsTheLostRecordsAndStartsAFreshLine) {
  const TempDirectory folder;
  const ScenarioRun run = runScenario("disk-full", folder, {.prefix = {"unshare", "-r", "-m"}});
  if (!exitedWith(run, 0)) {
    if (WIFEXITED(run.status) && (WEXITSTATUS(run.status) == kCannotRunHere || WEXITSTATUS(run.status) == 1)) {
      if (!std::filesystem::exists(folder / "trace.log")) GTEST_SKIP() << "no user and mount namespace here";
    }
    FAIL() << "status " << run.status;
  }
  const std::string all = fileBytes(folder / "trace.log");
  // The write that filled the disk may have cut one line; the next record starts on a line of
  // its own.
  const std::vector<std::string> torn = tornLinesOf(all);
  EXPECT_LE(torn.size(), 1u);
  std::string bytes;
  for (const std::string& line : linesOf(all)) {
    if (std::find(torn.begin(), torn.end(), line) == torn.end()) bytes += line + "\n";
  }
  const auto numbers = numbersByTag(bytes);
  const std::vector<int>& kept = numbers.at("full");
  ASSERT_LT(kept.size(), 3000u);
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_LT(kept[i - 1], kept[i]);
  const std::string lost = std::to_string(3000 - kept.size()) +
                           " trace records were lost: the trace stream could not be written (No space left on device).";
  EXPECT_THAT(diagnosticsOf(bytes), Contains(lost));
  EXPECT_TRUE(isPrefix(numbers.at("after"), 20));
}

}  // namespace
}  // namespace tamsel::testing
