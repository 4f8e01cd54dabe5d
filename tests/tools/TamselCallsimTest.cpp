// Runs the real tamsel-callsim: its options, the trace part it shows, its private folder and
// its exit status when it cannot write.
#include "halvane/HalvaneFixture.h"
#include "tools/DemoSpool.h"
#include "tools/ProgramRun.h"

#include "SessionText.h"
#include "trace/LogFileReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tamsel/aggregation/KxAggregator.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <map>
#include <mutex>
#include <string>

namespace tamsel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tamsel::testing::TempDirectory;

tests::ProgramOutcome callsim(std::vector<std::string> args, const std::string& folder) {
  return tests::runProgram(TAMSEL_CALLSIM_PATH, std::move(args), folder);
}

// The private folder the run named in its output.
std::string folderNamedIn(const std::string& out) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(out, match, std::regex("(/[^ \n]*/tamsel-callsim-[A-Za-z0-9]{6})/callsim-trace.csv")))
      << out;
  return match.size() > 1 ? match[1].str() : std::string();
}

TEST(TamselCallsim, TraceRunShowsTheRecordsTheFilteredOneAndWhereTheFilesWent) {
  TempDirectory dir;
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
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(TamselCallsim, FailuresEndWithANonZeroStatus) {
  TempDirectory dir;
  setenv("TMPDIR", (dir / "missing").c_str(), 1);
  const tests::ProgramOutcome noTmp = callsim({}, dir.path());
  EXPECT_EQ(noTmp.exitCode, 1);
  EXPECT_THAT(noTmp.err, HasSubstr("cannot create a folder like " + (dir / "missing") + "/tamsel-callsim-XXXXXX"));
  EXPECT_THAT(noTmp.out, Not(HasSubstr("Simulated video call")));

  const tests::ProgramOutcome noDir = callsim({"--trace-only", "--dir", dir / "missing"}, dir.path());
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
      {{"--length", "59"}, "--length wants seconds from 60 to 86400, not 59"},
      {{"--length", "6m"}, "--length wants seconds from 60 to 86400, not 6m"},
      {{"--calls", "0"}, "--calls wants a number from 1 to 10000, not 0"},
      {{"--seed", "-1"}, "--seed wants a number from 0 to 4294967295, not -1"},
      {{"--endpoint", "ftp://collector"}, "--endpoint wants an http:// or https:// URL, not ftp://collector"},
  };
  for (const auto& mistake : mistakes) {
    SCOPED_TRACE(mistake.message);
    const tests::ProgramOutcome run = callsim(mistake.args, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.err, HasSubstr(mistake.message));
    EXPECT_EQ(run.out, "");
  }
}

class CollectingDelegate : public KxAggregatorDelegate {
 public:
  void report(PropertyDictionaryRef segmentReport) override {
    if (!segmentReport || segmentReport->empty()) return;
    const std::lock_guard lock(mutex_);
    reports_.push_back(segmentReport->description());
  }
  std::vector<std::string> take() {
    const std::lock_guard lock(mutex_);
    return std::move(reports_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

std::vector<std::string> descriptionsOf(const std::vector<report::SpoolRecord>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.payload ? record.payload->description() : "none");
  return out;
}

// The agent's aggregator saw the messages in the order the service spooled them: the same
// messages through an aggregator of the test's must give the reports the spool holds.
TEST(TamselCallsim, SpooledReportsAreWhatTheAggregatorMakesOfTheSpooledMessages) {
  TempDirectory dir;
  TempDirectory config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // the default period, as the demo has it
  tests::ProgramOutcome run;
  const report::SpoolSession call = tests::spoolOneCall(dir.path(), "11", "180", &run);
  ASSERT_FALSE(call.records.empty());
  EXPECT_EQ(call.summary.clientType, 7);
  EXPECT_EQ(call.summary.program, "tamsel-callsim");
  EXPECT_TRUE(call.summary.finished);
  EXPECT_EQ(tests::recordsOf(call, 33).size(), 36u);  // 180 s, one every 5 s
  for (int category : {1, 4, 6, 8, 29, 30, 34, 35, 36, 39, 55})
    EXPECT_FALSE(tests::recordsOf(call, static_cast<uint16_t>(category)).empty()) << "category " << category;
  ASSERT_EQ(tests::recordsOf(call, 51).size(), 2u);  // connected, then the handover to LTE
  const auto segments = tests::recordsOf(call, 70);
  const auto calls = tests::recordsOf(call, 71);
  ASSERT_EQ(segments.size(), 3u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(segments[0].payload->find("CONFIG")->description(), "W:W:P:N");
  EXPECT_EQ(segments[1].payload->find("CONFIG")->description(), "F:W:P:N");
  EXPECT_EQ(segments[2].payload->find("CONFIG")->description(), "F:W:P:D");
  EXPECT_EQ(calls[0].payload->find("DRTN")->integerValue(), 180);

  auto delegate = std::make_shared<CollectingDelegate>();
  auto aggregator = KxAggregator::initWithDelegate(delegate);
  ASSERT_TRUE(aggregator);
  for (const auto& record : call.records)
    if (record.category != 70 && record.category != 71)
      aggregator->processEventWithCategory_type_payload(record.category, record.type, record.payload);
  aggregator->flushCurrentSegment();
  auto last = aggregator->aggregatedSegmentReport();
  const auto callReport = aggregator->aggregatedCallReport();
  std::vector<std::string> expected = delegate->take();
  expected.push_back(last->description());
  EXPECT_EQ(descriptionsOf(segments), expected);
  EXPECT_EQ(descriptionsOf(calls), std::vector<std::string>{callReport->description()});

  // It printed what the spool holds, as tamsel-report shows it.
  std::ostringstream shown;
  report::printSession(call, shown);
  EXPECT_THAT(run.out, HasSubstr(shown.str()));
  EXPECT_THAT(run.out, HasSubstr("Read it back: tamsel-report list " + dir / "spool"));
  EXPECT_EQ(run.err, "");
}

TEST(TamselCallsim, TheSeedDecidesTheReports) {
  TempDirectory first, second, other;
  const auto reportsOf = [](const report::SpoolSession& call) {
    auto reports = descriptionsOf(tests::recordsOf(call, 70));
    for (auto& text : descriptionsOf(tests::recordsOf(call, 71))) reports.push_back(text);
    return reports;
  };
  const auto a = reportsOf(tests::spoolOneCall(first.path(), "5", "90"));
  const auto b = reportsOf(tests::spoolOneCall(second.path(), "5", "90"));
  const auto c = reportsOf(tests::spoolOneCall(other.path(), "6", "90"));
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(TamselCallsim, ManyCallsAtOnceEachGetTheirSessionAndReports) {
  TempDirectory dir;
  const tests::ProgramOutcome run =
      tests::runCallsim({"--call-only", "--calls", "12", "--length", "60", "--spool", dir / "spool"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("12 calls at once: "));
  std::vector<report::SpoolProblem> problems;
  const auto files = report::sessionFiles({dir / "spool"}, problems);
  ASSERT_EQ(files.size(), 12u);
  std::set<std::string> calls;
  for (const auto& file : files) {
    std::string error;
    const auto session = report::readSession(file, error);
    ASSERT_TRUE(session) << error;
    calls.insert(session->summary.sessionId);
    EXPECT_EQ(tests::recordsOf(*session, 71).size(), 1u) << file;
    EXPECT_EQ(tests::recordsOf(*session, 33).size(), 12u) << file;
  }
  EXPECT_EQ(calls.size(), 12u);
}

TEST(TamselCallsim, AnEndpointGetsTheCallOverOtlpReportsIncluded) {
  TempDirectory dir;
  tests::LoopbackReceiver receiver(dir.path());
  // As in the service's own tests: OpenSSL (under libcurl) frees the upload thread's state only in
  // its exit handler, after the leak check.
  std::ofstream(dir / "lsan.supp") << "leak:libcrypto.so\n";
  setenv("LSAN_OPTIONS", ("suppressions=" + dir / "lsan.supp").c_str(), 1);
  const tests::ProgramOutcome run = tests::runCallsim(
      {"--call-only", "--length", "60", "--spool", dir / "spool", "--endpoint", receiver.endpoint()}, dir.path());
  unsetenv("LSAN_OPTIONS");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Delivery is at least once: a record is known by its sequence number.
  std::map<int64_t, std::string> events;
  for (const auto& request : receiver.requests()) {
    EXPECT_TRUE(request["faults"].empty()) << request;
    if (request["status"] != 200) continue;
    for (const auto& record : request["records"]) events[record[1].get<int64_t>()] = record[2].get<std::string>();
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.begin()->second, "halvane.message.1.0");  // connecting
  const auto count = [&](const std::string& name) {
    return std::count_if(events.begin(), events.end(), [&](const auto& event) { return event.second == name; });
  };
  EXPECT_EQ(count("halvane.message.33.0"), 12);
  EXPECT_EQ(count("halvane.message.71.0"), 1);
  EXPECT_EQ(events.rbegin()->first + 1, static_cast<int64_t>(events.size())) << "no record missing";
  // The demo printed the call, or said that the upload had already taken it from the spool.
  EXPECT_TRUE(run.out.find("Call summary") != std::string::npos ||
              run.out.find("1 of the 1 sessions are no longer in the spool") != std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace tamsel
