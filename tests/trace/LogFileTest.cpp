// The log file: template rule and expansion, opening, recreation, flushing and retiring of
// streams. Each TEST runs in a process of its own, so each starts with no stream.
#include "trace/DescriptorBytes.h"
#include "trace/LogFileReading.h"

#include "platform/SystemLogTesting.h"

#include "trace/LogFile.h"
#include "trace/LogFileTemplate.h"
#include "trace/LogFileTesting.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tamsel::testing::bytesThrough;
using tamsel::testing::fileBytes;
using tamsel::testing::messagesOf;
using tamsel::testing::TempDirectory;
using tamsel::trace::currentLogFileName;
using tamsel::trace::expandHomeInTemplate;
using tamsel::trace::expandLogFileTemplate;
using tamsel::trace::LogFileNameValues;
using tamsel::trace::logFileTemplateIsSafe;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr const char* kModule = "LogFileTest";
constexpr uint32_t kJson = 1;
const std::string kTruncated = "Previous log file truncated, starting over. . .";

std::string unableToOpen(const std::string& name, const std::string& templ) {
  return "Unable to open the file \"" + name + "\" (" + templ + ") for write.";
}
std::string notOpened(const std::string& name, const std::string& reason) {
  return "Log file \"" + name + "\" not opened: " + reason + ".";
}

void trace(const std::string& text) { QzTracePrint_(kQzTraceLevelError, kModule, "Test", 1, "%s", text.c_str()); }

// How many of this process's descriptors refer to the file with this identity.
int descriptorsOpenTo(const struct stat& file) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (const dirent* entry = readdir(fds)) {
    struct stat status {};
    if (entry->d_name[0] == '.' || fstat(std::atoi(entry->d_name), &status) != 0) continue;
    if (status.st_dev == file.st_dev && status.st_ino == file.st_ino) ++count;
  }
  closedir(fds);
  return count;
}

struct stat identityOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

struct stat identityOf(FILE* stream) {
  struct stat status {};
  EXPECT_EQ(fstat(fileno(stream), &status), 0);
  return status;
}

// The template rule and the expansion, as pure functions.

LogFileNameValues phoneValues() {
  LogFileNameValues values;
  values.programName = "Phone";
  values.processId = 412;
  values.year = 2017;
  values.month = 7;
  values.day = 14;
  values.hour = 9;
  values.minute = 5;
  return values;
}

TEST(LogFileTemplate, SafeFormTable) {
  struct Case {
    const char* templ;
    std::optional<std::string> name;  // nullopt: refused
  };
  const Case cases[] = {
      {tamsel::trace::kDefaultLogFileTemplate, "~/.cache/org.drevin.Korvo/Logs/Phone_412_2017-07-14-09:05-qzt.log"},
      {"%s.log", "Phone.log"},
      {"%-10s_%05d.log", "Phone     _00412.log"},
      {"plain.log", "plain.log"},
      {"", ""},
      {"100%%.log", "100%.log"},
      {"%.3s-%x-%o-%hhu-%+hd-%#X-%i-%s", "Pho-19c-3741-7-+14-0X9-5-qzt"},
      {"%s%'d", "Phone412"},
      {"%2047s", std::string(2042, ' ') + "Phone"},
      {"%n", std::nullopt},
      {"%s%n", std::nullopt},
      {"%*d", std::nullopt},
      {"%s%.*d", std::nullopt},
      {"%1$s", std::nullopt},
      {"%1$s%2$d", std::nullopt},
      {"%d%s", std::nullopt},                   // kinds out of order
      {"%s%d%d%d%d%d%d%s%s", std::nullopt},     // a ninth value
      {"%s%d%d%d%d%d%d%d", std::nullopt},       // a number where the text is
      {"%f", std::nullopt},
      {"%p", std::nullopt},
      {"%c", std::nullopt},
      {"%ls", std::nullopt},
      {"%s%ld", std::nullopt},
      {"%s%lld", std::nullopt},
      {"%m", std::nullopt},
      {"%s%2048d", std::nullopt},
      {"%.2048s", std::nullopt},
      {"trailing %", std::nullopt},
      {"%y", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(logFileTemplateIsSafe(c.templ), c.name.has_value());
    EXPECT_EQ(expandLogFileTemplate(c.templ, phoneValues()), c.name);
  }
}

TEST(LogFileTemplate, ProgramNameIsAValueNeverAFormat) {
  LogFileNameValues values = phoneValues();
  values.programName = "%n%s%p";
  EXPECT_EQ(expandLogFileTemplate("/logs/%s.log", values), "/logs/%n%s%p.log");
}

TEST(LogFileTemplate, HomeExpansion) {
  const std::string longHome = "/" + std::string(3000, 'h');
  const std::string home2040 = "/" + std::string(2039, 'h');
  struct Case {
    std::string templ;
    const char* home;
    std::string expanded;
  };
  const Case cases[] = {
      {"~/x.log", "/home/u", "/home/u/x.log"},
      {"~/x.log", nullptr, "/x.log"},
      {"~/x.log", "", "/x.log"},
      {"~other/x.log", "/home/u", "~other/x.log"},
      {"~", "/home/u", "~"},
      {"a/~/x.log", "/home/u", "a/~/x.log"},
      {"~/x.log", longHome.c_str(), longHome.substr(0, 2047)},
      {"~/abcdefghijkl", home2040.c_str(), home2040 + "/abcdef"},
      // A template that is not expanded is not cut either.
      {std::string(3000, 't'), "/home/u", std::string(3000, 't')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ.substr(0, 40));
    EXPECT_EQ(expandHomeInTemplate(c.templ, c.home), c.expanded);
  }
}

TEST(LogFileTemplate, ExpansionIsCutAt2047Bytes) {
  LogFileNameValues values = phoneValues();
  values.programName = std::string(3000, 'p');
  EXPECT_EQ(expandLogFileTemplate("/logs/%s.log", values), ("/logs/" + values.programName).substr(0, 2047));
  EXPECT_EQ(expandLogFileTemplate(std::string(2100, 'l'), phoneValues()), std::string(2047, 'l'));
  const std::string exact(2047, 'e');
  EXPECT_EQ(expandLogFileTemplate(exact, phoneValues()), exact);
}

// Opening, writing and retiring, through the exported entry points.

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
    QzTraceSetStreamOutputFormat(kJson);
  }
  // The log file's bytes once everything traced so far has been written, and the diagnostics
  // those records caused on the trace queue too.
  static std::string flushedBytes(const std::string& path) {
    QzTraceFlush();
    QzTraceFlush();
    return fileBytes(path);
  }
  // Opens the log file, writes `first` to it and returns a descriptor that still reads the file
  // once its name is gone.
  static int openWithFirstRecord(const std::string& path, const std::string& first) {
    EXPECT_TRUE(QzTraceSetLogFile(path.c_str()));
    trace(first);
    QzTraceFlush();
    const int descriptor = open(path.c_str(), O_RDONLY);
    EXPECT_GE(descriptor, 0);
    return descriptor;
  }
  static std::string escapedForRegex(const std::string& text) {
    std::string escaped;
    for (char c : text) {
      if (std::string_view(".[]()*+?{}|^$\\").find(c) != std::string_view::npos) escaped += '\\';
      escaped += c;
    }
    return escaped;
  }
};

TEST_F(LogFile, NoneEmptyAndDashOpenTheDefaultTemplateUnderHome) {
  TempDirectory home;
  const std::string logs = home / ".cache/org.drevin.Korvo/Logs";
  fs::create_directories(logs);
  setenv("HOME", home.path().c_str(), 1);
  const std::string expected = escapedForRegex(logs + "/LogFileTest_" + std::to_string(getpid()) + "_") +
                               "[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}:[0-9]{2}-qzt\\.log";
  for (const char* templ : {static_cast<const char*>(nullptr), "", "-"}) {
    SCOPED_TRACE(templ == nullptr ? "null" : templ);
    ASSERT_TRUE(QzTraceSetLogFile(templ));
    EXPECT_THAT(currentLogFileName(), MatchesRegex(expected));
    trace("in the default file");
    EXPECT_THAT(messagesOf(flushedBytes(currentLogFileName()), kModule), Contains("in the default file"));
  }
}

TEST_F(LogFile, HomeUnsetExpandsToTheEmptyText) {
  TempDirectory dir("/tmp");
  unsetenv("HOME");
  ASSERT_TRUE(QzTraceSetLogFile(("~" + dir.path() + "/x.log").c_str()));
  EXPECT_EQ(currentLogFileName(), dir / "x.log");
  EXPECT_TRUE(fs::exists(dir / "x.log"));
}

TEST_F(LogFile, TildeNotFollowedBySlashIsPartOfThePath) {
  TempDirectory dir;
  fs::create_directory(dir / "~other");
  setenv("HOME", "/nonexistent-home", 1);
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_TRUE(QzTraceSetLogFile("~other/x.log"));
  fs::current_path(before);
  EXPECT_EQ(currentLogFileName(), "~other/x.log");
  EXPECT_TRUE(fs::exists(dir / "~other/x.log"));
}

TEST_F(LogFile, UnopenableFileKeepsTheWorkingStream) {
  TempDirectory dir;
  const std::string working = dir / "working.log";
  ASSERT_TRUE(QzTraceSetLogFile(working.c_str()));
  trace("one");
  // Directories are not created; a file is no directory. errno and a second diagnostic say which.
  errno = 0;
  EXPECT_FALSE(QzTraceSetLogFile((dir / "missing/x.log").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(QzTraceSetLogFile((working + "/x.log").c_str()));
  EXPECT_EQ(errno, ENOTDIR);
  trace("two");
  const std::string bytes = flushedBytes(working);
  EXPECT_THAT(messagesOf(bytes, kModule), ElementsAre("one", "two"));
  const auto diagnostics = messagesOf(bytes, "TamselTrace");
  EXPECT_THAT(diagnostics, Contains(unableToOpen(dir / "missing/x.log", dir / "missing/x.log")));
  EXPECT_THAT(diagnostics, Contains(notOpened(dir / "missing/x.log", "No such file or directory")));
  EXPECT_THAT(diagnostics, Contains(unableToOpen(working + "/x.log", working + "/x.log")));
  EXPECT_THAT(diagnostics, Contains(notOpened(working + "/x.log", "Not a directory")));
  EXPECT_EQ(currentLogFileName(), working);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(LogFile, RefusedTemplateOpensNoFile) {
  TempDirectory workingDir;
  TempDirectory dir;
  const std::string working = workingDir / "working.log";
  ASSERT_TRUE(QzTraceSetLogFile(working.c_str()));
  std::vector<std::string> refused;
  const std::pair<const char*, const char*> cases[] = {
      {"%n", "conversion 1 \"%n\" cannot take the program name (a text: use %s)"},
      {"%*d", "conversion 1 \"%*d\" has a * or a width or precision above 2047"},
      {"%1$s", "numbered conversions (%1$s) are not accepted"},
      {"%d%s", "conversion 1 \"%d\" cannot take the program name (a text: use %s)"},
      {"%s%d%d%d%d%d%d%s%s", "conversion 9 \"%s\" asks for a ninth value; a log-file name has eight"},
      {"%s-%f", "conversion 2 \"%f\" cannot take the process id (a number: use d, i, o, u, x or X, with hh or h "
                "at most)"},
      {"%s%d%d%d%d%d%d%d", "conversion 8 \"%d\" cannot take the text \"qzt\" (a text: use %s)"},
      {"50%", "it is no valid printf format (write a lone % as %%)"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    const std::string templ = dir / name;
    errno = 0;
    EXPECT_FALSE(QzTraceSetLogFile(templ.c_str()));
    EXPECT_EQ(errno, EINVAL);
    refused.push_back(unableToOpen(templ, templ));
    refused.push_back(notOpened(templ, std::string("the template is refused: ") + reason));
  }
  trace("still here");
  const std::string bytes = flushedBytes(working);
  EXPECT_THAT(messagesOf(bytes, kModule), ElementsAre("still here"));
  const auto diagnostics = messagesOf(bytes, "TamselTrace");
  for (const std::string& message : refused) EXPECT_THAT(diagnostics, Contains(message));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(currentLogFileName(), working);
}

TEST_F(LogFile, DeletedFileIsRecreatedAtTheNextRecord) {
  TempDirectory dir;
  const std::string path = dir / "app.log";
  const int oldFile = openWithFirstRecord(path, "one");
  ASSERT_EQ(unlink(path.c_str()), 0);

  trace("two");
  trace("three");
  const std::string bytes = flushedBytes(path);
  EXPECT_THAT(messagesOf(bytes, kModule), ElementsAre("two", "three"));
  // The record that noticed the deletion is the new file's first; the notice comes after it.
  const auto records = tamsel::testing::jsonRecordsOf(bytes);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]["msg"], "two");
  EXPECT_THAT(messagesOf(bytes, "TamselTrace"), ElementsAre(kTruncated));
  EXPECT_EQ(currentLogFileName(), path);

  EXPECT_THAT(messagesOf(bytesThrough(oldFile), kModule), ElementsAre("one"));
}

// Any thread of the process may flush every stream (fflush(NULL)) while the trace queue writes
// into its file's buffer: no record is lost or cut.
TEST_F(LogFile, FlushingEveryStreamFromAnotherThreadLosesNoRecord) {
  TempDirectory dir;
  const std::string path = dir / "app.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done) std::fflush(nullptr);
  });
  constexpr int kRecords = 20000;
  for (int n = 0; n < kRecords; ++n) trace("record " + std::to_string(n));
  QzTraceFlush();
  done = true;
  flusher.join();
  const std::vector<std::string> messages = messagesOf(flushedBytes(path), kModule);
  ASSERT_EQ(messages.size(), std::size_t{kRecords});
  for (int n = 0; n < kRecords; ++n) ASSERT_EQ(messages[static_cast<std::size_t>(n)], "record " + std::to_string(n));
}

// Under a steady stream of records the file is not looked at for every record, yet a record
// traced 10 ms after the file vanished is in the new file, and every record is in one file once.
TEST_F(LogFile, RecordTracedPastTheBoundAfterDeletionIsInTheNewFile) {
  TempDirectory dir;
  const std::string path = dir / "app.log";
  const int oldFile = openWithFirstRecord(path, "first");
  std::atomic<bool> stop{false};
  std::atomic<int> traced{0};
  std::thread burst([&] {
    for (int n = 0; !stop; ++n) {
      trace("burst " + std::to_string(n));
      traced = n + 1;
    }
  });
  while (traced < 2000) std::this_thread::yield();
  ASSERT_EQ(unlink(path.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(11));
  trace("past the bound");
  stop = true;
  burst.join();
  const std::string fresh = flushedBytes(path);
  EXPECT_THAT(messagesOf(fresh, kModule), Contains("past the bound"));
  const std::string old = bytesThrough(oldFile);
  std::vector<int> seen(static_cast<std::size_t>(traced.load()), 0);
  for (const std::string& bytes : {old, fresh}) {
    for (const std::string& message : messagesOf(bytes, kModule)) {
      if (message.rfind("burst ", 0) == 0) ++seen.at(static_cast<std::size_t>(std::stoi(message.substr(6))));
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
}

TEST_F(LogFile, FileReplacedUnderItsNameIsReopened) {
  TempDirectory dir;
  const std::string path = dir / "app.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  trace("one");
  QzTraceFlush();
  // As a rotation with a new file created under the old name does it.
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  std::ofstream(path).close();

  trace("two");
  const std::string bytes = flushedBytes(path);
  EXPECT_THAT(messagesOf(bytes, kModule), ElementsAre("two"));
  EXPECT_THAT(messagesOf(bytes, "TamselTrace"), Contains(kTruncated));
  EXPECT_THAT(messagesOf(fileBytes(path + ".1"), kModule), ElementsAre("one"));
}

TEST_F(LogFile, NameWithAPercentSignIsRecreatedUnderTheSameName) {
  TempDirectory dir;
  const std::string path = dir / "100%.log";
  ASSERT_TRUE(QzTraceSetLogFile((dir / "100%%.log").c_str()));
  ASSERT_EQ(currentLogFileName(), path);
  trace("one");
  QzTraceFlush();
  ASSERT_EQ(unlink(path.c_str()), 0);
  trace("two");
  EXPECT_THAT(messagesOf(flushedBytes(path), kModule), ElementsAre("two"));
  EXPECT_EQ(currentLogFileName(), path);
}

TEST_F(LogFile, FlushWritesEverythingTracedBefore) {
  TempDirectory dir;
  const std::string path = dir / "app.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  trace("first");
  trace("second");
  QzTraceFlush();
  EXPECT_THAT(messagesOf(fileBytes(path), kModule), ElementsAre("first", "second"));
}

TEST_F(LogFile, ManyRecordsScheduleOneDelayedFlush) {
  tamsel::testing::holdDelayedFlushes(true);
  TempDirectory dir;
  const std::string path = dir / "app.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  for (int i = 0; i < 10; ++i) trace("record " + std::to_string(i));
  tamsel::testing::waitForTraceQueue();
  EXPECT_THAT(messagesOf(fileBytes(path), kModule), IsEmpty());  // written to the buffer only

  EXPECT_EQ(tamsel::testing::runHeldDelayedFlushes(), 1u);
  EXPECT_EQ(messagesOf(fileBytes(path), kModule).size(), 10u);

  // Once it has run, the next record schedules the next one.
  trace("later");
  tamsel::testing::waitForTraceQueue();
  EXPECT_EQ(tamsel::testing::runHeldDelayedFlushes(), 1u);
  EXPECT_THAT(messagesOf(fileBytes(path), kModule), Contains("later"));
}

// The library's file writes through a buffer of its own size: records far past a disk block wait
// in it for the flush, and one that overflows it writes out what came before, whole.
TEST_F(LogFile, OwnFileIsWrittenOutWhenItsLargeBufferFills) {
  tamsel::testing::holdDelayedFlushes(true);
  TempDirectory dir;
  const std::string path = dir / "app.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  const std::string filler(200, 'x');
  for (int i = 0; i < 500; ++i) trace(filler);  // about 160 KiB of lines, 40 disk blocks
  tamsel::testing::waitForTraceQueue();
  EXPECT_EQ(fileBytes(path).size(), 0u);
  for (int i = 0; i < 1000; ++i) trace(filler);
  tamsel::testing::waitForTraceQueue();
  const std::string written = fileBytes(path);
  EXPECT_GT(written.size(), 128u * 1024);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), '\n') << "a buffer's worth of whole lines";
  EXPECT_EQ(tamsel::testing::runHeldDelayedFlushes(), 1u);
  EXPECT_EQ(messagesOf(fileBytes(path), kModule).size(), 1500u);
}

TEST_F(LogFile, DelayedFlushWritesWithoutAnExplicitFlush) {
  tamsel::testing::setDelayedFlushDelay(std::chrono::milliseconds(1));
  TempDirectory dir;
  const std::string path = dir / "app.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  trace("reaches the file by itself");
  // Waits for the timer, however slow the machine; the test's time limit ends a real hang.
  while (fileBytes(path).find("reaches the file by itself") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(messagesOf(fileBytes(path), kModule), ElementsAre("reaches the file by itself"));
}

TEST_F(LogFile, ExpansionPastTheLimitOpensTheCutName) {
  TempDirectory dir;
  // A folder about 1900 bytes deep, so that the cut name's last component is a legal one.
  std::string deep = dir.path();
  while (deep.size() + 201 <= 1900) {
    deep += "/" + std::string(200, 'd');
    fs::create_directory(deep);
  }
  const std::string expanded = deep + "/LogFileTest-" + std::string(400, 'y') + ".log";
  const std::string cut = expanded.substr(0, 2047);
  ASSERT_TRUE(QzTraceSetLogFile((deep + "/%s-" + std::string(400, 'y') + ".log").c_str()));
  EXPECT_EQ(currentLogFileName(), cut);
  trace("in the cut name");
  EXPECT_THAT(messagesOf(flushedBytes(cut), kModule), ElementsAre("in the cut name"));

  setenv("HOME", deep.c_str(), 1);
  ASSERT_TRUE(QzTraceSetLogFile(("~/" + std::string(400, 'z')).c_str()));
  EXPECT_EQ(currentLogFileName(), (deep + "/" + std::string(400, 'z')).substr(0, 2047));
}

TEST_F(LogFile, OpeningSwitchesTheSystemLogSinkOff) {
  TempDirectory dir;
  tamsel::testing::setSystemLogCapture(true);  // no system log service needed
  QzTraceSetUseBrolt(true);
  ASSERT_TRUE(QzTraceGetUseBrolt());
  ASSERT_TRUE(QzTraceSetLogFile((dir / "app.log").c_str()));
  EXPECT_FALSE(QzTraceGetUseBrolt());
}

TEST_F(LogFile, PreviousLibraryFileIsClosedButNeverAHandedStream) {
  TempDirectory dir;
  ASSERT_TRUE(QzTraceSetLogFile((dir / "a.log").c_str()));
  const struct stat a = identityOf(dir / "a.log");
  ASSERT_TRUE(QzTraceSetLogFile((dir / "b.log").c_str()));
  const struct stat b = identityOf(dir / "b.log");
  tamsel::testing::waitForTraceQueue();
  EXPECT_EQ(descriptorsOpenTo(a), 0);
  EXPECT_EQ(descriptorsOpenTo(b), 1);

  // A handed-over stream stays open when a log file replaces it; the library's own file that the
  // handed stream replaced is closed.
  FILE* handed = std::tmpfile();
  ASSERT_NE(handed, nullptr);
  const struct stat handedIdentity = identityOf(handed);
  QzTraceSetStandardLogStream(handed);
  trace("to the handed stream");
  QzTraceFlush();
  ASSERT_TRUE(QzTraceSetLogFile((dir / "c.log").c_str()));
  QzTraceFlush();
  EXPECT_EQ(descriptorsOpenTo(handedIdentity), 1);
  EXPECT_EQ(descriptorsOpenTo(b), 0);
  EXPECT_GT(std::ftell(handed), 0);
  EXPECT_EQ(std::fclose(handed), 0);  // the owner closes it once QzTraceFlush returned

  QzTraceSetStandardLogStream(stderr);
  ASSERT_TRUE(QzTraceSetLogFile((dir / "d.log").c_str()));
  tamsel::testing::waitForTraceQueue();
  EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
  EXPECT_EQ(descriptorsOpenTo(identityOf(dir / "c.log")), 0);
}

// A renamed log file is recreated even while a handed-over stream is the trace stream, and the
// handed stream (here standard output) is not closed by it.
TEST_F(LogFile, RecreationNeverClosesAHandedStream) {
  TempDirectory dir;
  const std::string path = dir / "a.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  std::fflush(stdout);
  const struct stat standardOutput = identityOf(stdout);
  QzTraceSetStandardLogStream(stdout);
  ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
  trace("after the rename");
  QzTraceFlush();
  // Descriptor 1 is still standard output, not reused by a later open.
  struct stat now {};
  ASSERT_EQ(fstat(STDOUT_FILENO, &now), 0);
  EXPECT_EQ(now.st_dev, standardOutput.st_dev);
  EXPECT_EQ(now.st_ino, standardOutput.st_ino);
  EXPECT_EQ(std::fflush(stdout), 0);
  EXPECT_THAT(messagesOf(flushedBytes(path), kModule), ElementsAre("after the rename"));
}

// Opening the name of the file already open as the stream keeps that file: one buffer, one file.
TEST_F(LogFile, OpeningTheOpenFileAgainKeepsIt) {
  TempDirectory dir;
  const std::string path = dir / "app.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  const struct stat identity = identityOf(path);
  trace("one");
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  trace("two");
  QzTraceFlush();
  EXPECT_EQ(descriptorsOpenTo(identity), 1);
  EXPECT_THAT(messagesOf(flushedBytes(path), kModule), ElementsAre("one", "two"));
}

TEST_F(LogFile, ClearingClosesTheLibrarysFileAndLeavesAHandedStreamOpen) {
  TempDirectory dir;
  const std::string path = dir / "app.log";
  ASSERT_TRUE(QzTraceSetLogFile(path.c_str()));
  const struct stat identity = identityOf(path);
  trace("buffered");
  tamsel::testing::waitForTraceQueue();
  tamsel::trace::clearLogFile();
  EXPECT_EQ(currentLogFileName(), "");
  EXPECT_FALSE(tamsel::trace::logFileIsOpen());
  tamsel::testing::waitForTraceQueue();
  EXPECT_EQ(descriptorsOpenTo(identity), 0);
  EXPECT_THAT(messagesOf(fileBytes(path), kModule), ElementsAre("buffered"));  // closing wrote it out

  FILE* handed = std::tmpfile();
  ASSERT_NE(handed, nullptr);
  QzTraceSetStandardLogStream(handed);
  tamsel::trace::clearLogFile();
  trace("nowhere");
  QzTraceFlush();
  EXPECT_EQ(descriptorsOpenTo(identityOf(handed)), 1);
  EXPECT_EQ(std::ftell(handed), 0);
  EXPECT_EQ(std::fclose(handed), 0);
}

TEST_F(LogFile, ConcurrentOpensLeaveOneFileInstalled) {
  TempDirectory dir;
  std::vector<std::thread> openers;
  for (int t = 0; t < 4; ++t) {
    openers.emplace_back([&dir, t] {
      for (int i = 0; i < 25; ++i) {
        QzTraceSetLogFile((dir / ("t" + std::to_string(t) + "-" + std::to_string(i) + ".log")).c_str());
        trace("from opener " + std::to_string(t));
      }
    });
  }
  for (std::thread& opener : openers) opener.join();
  tamsel::testing::waitForTraceQueue();

  const std::string installed = currentLogFileName();
  ASSERT_FALSE(installed.empty());
  int open = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    const int descriptors = descriptorsOpenTo(identityOf(entry.path().string()));
    EXPECT_EQ(descriptors, entry.path() == installed ? 1 : 0) << entry.path();
    open += descriptors;
  }
  EXPECT_EQ(open, 1);
  trace("final");
  EXPECT_THAT(messagesOf(flushedBytes(installed), kModule), Contains("final"));
}

}  // namespace
