// A real peer rotates the log file while records are being written: Debian's logrotate with a
// configuration and state file of its own, `rotate 1`, no copytruncate, without and with
// `create`. Every record must be in exactly one file: the rotated one holds those before the
// rotation, the file of the same name those after it.
#include "trace/LogFileReading.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tamsel::testing::fileBytes;
using tamsel::testing::jsonRecordsOf;
using tamsel::testing::TempDirectory;
using ::testing::Contains;

constexpr const char* kModule = "LogRotateTest";
constexpr int kRecordsEachSide = 2000;

std::string findLogrotate() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    for (std::size_t start = 0; start <= all.size();) {
      const std::size_t end = std::min(all.find(':', start), all.size());
      folders.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  }
  folders.insert(folders.end(), {"/usr/sbin", "/sbin"});
  for (const std::string& folder : folders) {
    const std::string candidate = folder + "/logrotate";
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs the program and returns its exit status (-1 when it did not exit normally).
int run(const std::vector<std::string>& arguments, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The record numbers in a file, in file order.
std::vector<int> recordNumbers(const std::string& path) {
  std::vector<int> numbers;
  for (const nlohmann::json& record : jsonRecordsOf(fileBytes(path))) {
    if (record["module"] != kModule) continue;
    numbers.push_back(std::stoi(record["msg"].get<std::string>().substr(std::string("record ").size())));
  }
  return numbers;
}

bool isRun(const std::vector<int>& numbers, int first) {
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != first + static_cast<int>(i)) return false;
  }
  return true;
}

class LogRotate : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    logrotate_ = findLogrotate();
    if (logrotate_.empty()) GTEST_SKIP() << "logrotate is not installed (Debian package logrotate): peer test skipped";
  }
  std::string logrotate_;
};

TEST_P(LogRotate, EveryRecordIsInExactlyOneFile) {
  const bool create = GetParam();
  TempDirectory dir;
  const std::string log = dir / "app.log";
  const std::string config = dir / "logrotate.conf";
  std::ofstream(config) << log << " {\n  rotate 1\n  " << (create ? "create" : "nocreate")
                        << "\n  nocopytruncate\n  nocompress\n  missingok\n}\n";
  // logrotate ignores a configuration that others may write.
  ASSERT_EQ(chmod(config.c_str(), 0644), 0);

  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  QzTraceSetStreamOutputFormat(1);
  ASSERT_TRUE(QzTraceSetLogFile(log.c_str()));

  std::atomic<int> written{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      QzTracePrint_(kQzTraceLevelError, kModule, "Test", 1, "record %d", i);
      written.store(i + 1);
    }
  });
  const auto waitForRecords = [&](int count) {
    while (written.load() < count) std::this_thread::yield();
  };

  waitForRecords(kRecordsEachSide);
  // The records are written on the trace queue, which may lag behind the caller: have some in
  // the file before it is rotated.
  QzTraceFlush();
  const int status = run({logrotate_, "-f", "-s", dir / "state", config}, dir / "logrotate.out");
  waitForRecords(written.load() + kRecordsEachSide);
  stop.store(true);
  writer.join();
  // The second flush also writes the notice the trace queue traced while the first one waited.
  QzTraceFlush();
  QzTraceFlush();
  ASSERT_EQ(status, 0) << fileBytes(dir / "logrotate.out");

  const int total = written.load();
  const std::vector<int> rotated = recordNumbers(log + ".1");
  const std::vector<int> current = recordNumbers(log);
  EXPECT_FALSE(rotated.empty());
  EXPECT_TRUE(isRun(rotated, 0)) << "the rotated file holds the records before the rotation";
  ASSERT_FALSE(current.empty()) << "the next record goes to a file of the same name";
  EXPECT_TRUE(isRun(current, current.front()));
  EXPECT_EQ(current.back(), total - 1);
  EXPECT_THAT(tamsel::testing::messagesOf(fileBytes(log), "TamselTrace"),
              Contains("Previous log file truncated, starting over. . ."));

  // Each number once, across every file the rotation left.
  std::map<int, int> seen;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("app.log", 0) != 0) continue;
    for (int number : recordNumbers(entry.path().string())) ++seen[number];
  }
  EXPECT_EQ(static_cast<int>(seen.size()), total);
  for (const auto& [number, times] : seen) EXPECT_EQ(times, 1) << "record " << number;
  if (!seen.empty()) {
    EXPECT_EQ(seen.begin()->first, 0);
    EXPECT_EQ(seen.rbegin()->first, total - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Rotation, LogRotate, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? std::string("WithCreate") : std::string("WithoutCreate");
                         });

}  // namespace
