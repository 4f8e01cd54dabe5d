// Runs the real tamsel-callsim into a spool folder of the test's and reads back what it spooled.
#ifndef TAMSEL_TESTS_TOOLS_DEMOSPOOL_H
#define TAMSEL_TESTS_TOOLS_DEMOSPOOL_H

#include "tools/ProgramRun.h"

#include "SpoolReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tamsel::tests {

// The demo finds the reference service in the build folder, as a test build lays it out.
inline ProgramOutcome runCallsim(std::vector<std::string> args, const std::string& folder) {
  setenv("LD_LIBRARY_PATH", TAMSEL_PLUGIN_DIR, 1);
  return runProgram(TAMSEL_CALLSIM_PATH, std::move(args), folder);
}

// One call of `seconds` with `seed` into `folder`/spool; its session as the spool holds it.
inline report::SpoolSession spoolOneCall(const std::string& folder, const std::string& seed, const std::string& seconds,
                                         ProgramOutcome* outcome = nullptr) {
  const std::string spool = folder + "/spool";
  const ProgramOutcome run = runCallsim({"--call-only", "--seed", seed, "--length", seconds, "--spool", spool}, folder);
  if (outcome != nullptr) *outcome = run;
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<report::SpoolProblem> problems;
  const std::vector<std::string> files = report::sessionFiles({spool}, problems);
  EXPECT_TRUE(problems.empty());
  std::string error;
  if (files.empty()) return {};
  auto session = report::readSession(files.back(), error);
  EXPECT_TRUE(session) << error;
  return session ? *session : report::SpoolSession{};
}

inline std::vector<report::SpoolRecord> recordsOf(const report::SpoolSession& session, uint16_t category) {
  std::vector<report::SpoolRecord> records;
  for (const auto& record : session.records)
    if (record.category == category) records.push_back(record);
  return records;
}

}  // namespace tamsel::tests

#endif
