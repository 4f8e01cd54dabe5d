// Runs one of the project's programs as a user would, in this process's environment, and gives
// its exit code and what it wrote to standard output and standard error.
#ifndef TAMSEL_TESTS_TOOLS_PROGRAMRUN_H
#define TAMSEL_TESTS_TOOLS_PROGRAMRUN_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tamsel::tests {

struct ProgramOutcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// `folder` holds the captured outputs; standard input is /dev/null.
inline ProgramOutcome runProgram(const std::string& program, std::vector<std::string> args, const std::string& folder) {
  const std::string outPath = folder + "/stdout";
  const std::string errPath = folder + "/stderr";
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ProgramOutcome result;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return result;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  result.out = read(outPath);
  result.err = read(errPath);
  return result;
}

}  // namespace tamsel::tests

#endif
