// tamsel-report's list over a spool of 10,000 finished sessions: each summary comes from the
// file's first and last line, on a few threads. The files are a real call's lines (the demo's
// shape: a resource of seven attributes, one record a line) repeated, 96 lines each.
#include "SpoolReader.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kSessions = 10000;
constexpr int kLinesPerSession = 96;

std::string line(int session, int sequence) {
  const std::string key = "0179815" + std::to_string(1000000000000 + session) + "-4242-" + std::to_string(4101 + session);
  return R"({"resourceLogs":[{"resource":{"attributes":[{"key":"session.id","value":{"stringValue":")" +
         std::to_string(4101 + session) + R"("}},{"key":"halvane.session.key","value":{"stringValue":")" + key +
         R"("}},{"key":"service.name","value":{"stringValue":"tamsel-callsim"}},{"key":"process.pid","value":{"intValue":"4242"}},)"
         R"({"key":"halvane.client.type","value":{"intValue":"7"}},{"key":"halvane.client.version","value":{"stringValue":"1.0.0"}},)"
         R"({"key":"halvane.session.batchEvent","value":{"boolValue":false}}]},"scopeLogs":[{"scope":{"name":"org.drevin.Halvane","version":"1.0.0"},"logRecords":[)"
         R"({"timeUnixNano":")" + std::to_string(1798152039552477588ULL + sequence * 50000000ULL) +
         R"(","severityNumber":9,"severityText":"INFO","eventName":"halvane.message.33.0","attributes":[{"key":"halvane.category","value":{"intValue":"33"}},)"
         R"({"key":"halvane.type","value":{"intValue":"0"}},{"key":"halvane.sequence","value":{"intValue":")" + std::to_string(sequence) +
         R"("}}],"body":{"kvlistValue":{"values":[{"key":"RTT","value":{"intValue":"35"}},{"key":"PLR","value":{"intValue":"20"}},)"
         R"({"key":"TTxR","value":{"intValue":"2200"}},{"key":"ARFr","value":{"doubleValue":29.5}},{"key":"VQS","value":{"intValue":"92"}}]}}}]}]}]})";
}

class Spool {
 public:
  Spool() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/bench-report-list-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    for (int s = 0; s < kSessions && !path_.empty(); ++s) {
      std::ofstream out(path_ + "/" + std::to_string(100000 + s) + ".jsonl");
      for (int i = 0; i < kLinesPerSession; ++i) out << line(s, i) << '\n';
    }
  }
  ~Spool() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_ListTenThousandSessions(benchmark::State& state) {
  static const Spool spool;
  for (auto _ : state) {
    std::vector<tamsel::report::SpoolProblem> problems;
    const auto files = tamsel::report::sessionFiles({spool.path()}, problems);
    const auto sessions = tamsel::report::summarizeSessions(files, problems);
    if (sessions.size() != kSessions || !problems.empty()) state.SkipWithError("the spool did not list whole");
    benchmark::DoNotOptimize(sessions.data());
  }
  state.SetItemsProcessed(state.iterations() * kSessions);
}
BENCHMARK(BM_ListTenThousandSessions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
