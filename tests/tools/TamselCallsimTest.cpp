// Runs the real tamsel-callsim: its options, the trace part it shows, its private folder and
// its exit status when it cannot write.
#include "tools/ProgramRun.h"
#include "trace/LogFileReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace tamsel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tamsel::testing::TempDirectory;

// Checks a command-line program from outside: each test starts it as a child process, then
// compares its exit status, captured output and leftover files with what is expected. The helper
// here passes the arguments on to runProgram, which stores the two output streams in the given
// folder and hands down the test's environment. Tests therefore set TMPDIR before the call to
// steer where the program puts its private folder. A second helper extracts that folder's path
// from the printed text, so that the tests can inspect it or see that it is gone.
tests::ProgramOutcome callsim(std::vector<std::string> args, const std::string& folder) {
  return tests::runProgram(TAMSEL_CALLSIM_PATH, std::move(args), folder);
}

// The private folder the run named in its output.
std::string folderNamedIn(const std::string& out) {
  std::smatch match;
  // The capture group ends before the file name, so for a path such as
  // /tmp/x/tamsel-callsim-Ab12Cd/callsim-trace.csv the result is /tmp/x/tamsel-callsim-Ab12Cd.
  // EXPECT is used because ASSERT cannot return from a function that gives a value.
  EXPECT_TRUE(std::regex_search(out, match, std::regex("(/[^ \n]*/tamsel-callsim-[A-Za-z0-9]{6})/callsim-trace.csv")))
      << out;
  // Without a match the match object is empty, and the caller gets an empty path besides the
  // failure already recorded.
  return match.size() > 1 ? match[1].str() : std::string();
}

TEST(TamselCallsim, TraceRunShowsTheRecordsTheFilteredOneAndWhereTheFilesWent) {
  TempDirectory dir;
  // Kept apart from dir, which receives the captured stdout and stderr, so that this folder holds
  // only what the program itself creates.
  TempDirectory tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const tests::ProgramOutcome run = callsim({"--trace-only", "--keep"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("ERROR, [Net],\"link lost on interface wlan0 after 1200 ms\""));
  EXPECT_THAT(run.err, HasSubstr("CHECKPOINT, Call,\"call demo-1 connected\""));
  EXPECT_THAT(run.err, Not(HasSubstr("frame 42 queued")));
  EXPECT_THAT(run.out, HasSubstr("The DEBUG record of module Video was filtered out"));
  EXPECT_THAT(run.out, HasSubstr("DEBUG (8) is above Video's level INFO (7)"));
  EXPECT_THAT(run.out, Not(HasSubstr("Simulated video call")));

  const std::string folder = folderNamedIn(run.out);
  ASSERT_EQ(std::filesystem::path(folder).parent_path(), tmp.path());
  struct stat status {};
  // ASSERT, because the mode bits below mean nothing if stat failed.
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);  // no other user can read or replace the files
  const auto json = tamsel::testing::jsonRecordsOf(tamsel::testing::fileBytes(folder + "/callsim-trace.json"));
  ASSERT_EQ(json.size(), 6u);
  EXPECT_EQ(json[1]["msg"], "link lost on interface wlan0 after 1200 ms");
  EXPECT_THAT(tamsel::testing::fileBytes(folder + "/callsim-trace.csv"), HasSubstr("WARNING, [Audio],"));
  EXPECT_THAT(run.out, HasSubstr("tamsel-log " + folder + "/callsim-trace.csv " + folder + "/callsim-trace.json"));
}

TEST(TamselCallsim, PrivateFolderIsRemovedUnlessKept) {
  TempDirectory dir;
  TempDirectory tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  const tests::ProgramOutcome run = callsim({"--trace-only"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folderNamedIn(run.out)));
  // An empty parent shows that nothing was left beside the named folder either.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(TamselCallsim, FailuresEndWithANonZeroStatus) {
  TempDirectory dir;
  // The parent folder does not exist, so the program cannot create its own folder in it.
  setenv("TMPDIR", (dir / "missing").c_str(), 1);
  const tests::ProgramOutcome noTmp = callsim({}, dir.path());
  EXPECT_EQ(noTmp.exitCode, 1);
  EXPECT_THAT(noTmp.err, HasSubstr("cannot create a folder like " + (dir / "missing") + "/tamsel-callsim-XXXXXX"));
  EXPECT_THAT(noTmp.out, Not(HasSubstr("Simulated video call")));

  // TMPDIR still names the missing folder here, yet the expected message is about the --dir path.
  const tests::ProgramOutcome noDir = callsim({"--dir", dir / "missing"}, dir.path());
  EXPECT_EQ(noDir.exitCode, 1);
  EXPECT_THAT(noDir.err, HasSubstr("cannot write " + (dir / "missing") + "/callsim-trace.csv"));
}

TEST(TamselCallsim, OptionsAreOptionsNotADemoRun) {
  TempDirectory dir;
  const tests::ProgramOutcome help = callsim({"--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, ::testing::StartsWith("usage: tamsel-callsim"));
  EXPECT_EQ(help.err, "");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } mistakes[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--dir"}, "option --dir needs a value"},
      {{"extra"}, "no arguments are taken: extra"},
      {{"--trace-only", "--call-only"}, "--trace-only and --call-only exclude each other"},
      {{"--keep", "--dir", "/tmp"}, "--keep and --dir exclude each other"},
  };
  // Status 2 marks a mistake in the arguments, unlike the 1 of a failed write, and the empty
  // output shows that no demo part ran before the refusal.
  for (const auto& mistake : mistakes) {
    SCOPED_TRACE(mistake.message);
    const tests::ProgramOutcome run = callsim(mistake.args, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr(mistake.message));
    EXPECT_EQ(run.out, "");
  }
  const tests::ProgramOutcome call = callsim({"--call-only"}, dir.path());
  EXPECT_EQ(call.exitCode, 0);
  EXPECT_THAT(call.out, ::testing::StartsWith("Simulated video call"));
  EXPECT_EQ(call.err, "");
}

}  // namespace
}  // namespace tamsel
