// tamsel-log's reading and filtering speed on one core: a file the trace itself wrote (CSV or
// JSON, a realistic mix of levels, modules and message lengths, one record in a hundred an ERROR)
// read through the stream splitter, the parser and the filter, the passing records written as
// columns to /dev/null. The file stays in the page cache, so this is the reader's own cost.
//
//   bench-trace-reader [--megabytes=N] [Google Benchmark flags]
//   bench-trace-reader --write=PATH [--json] [--megabytes=N]   writes such a file and exits, for
//                      timing the tamsel-log program itself on it
#include "RecordFilter.h"
#include "RecordOutput.h"
#include "RecordStream.h"

#include <tamsel/trace/QzTrace.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace tamsel::log;

int gMegabytes = 64;

// Writes about `megabytes` MB of records in `format` through the trace into `path`.
void writeTraceFile(const std::string& path, uint32_t format, int megabytes) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) std::abort();
  QzTraceSetErrorLogLevel(kQzTraceLevelDebug);
  QzTraceFlush();
  QzTraceSetStreamOutputFormat(format);
  QzTraceSetStandardLogStream(file);
  const char* modules[] = {"Net", "Audio", "Video.Encoder", "Call", "Relay"};
  const long target = static_cast<long>(megabytes) << 20;
  for (int i = 0; std::ftell(file) < target; ++i) {
    for (int j = 0; j < 1000; ++j, ++i) {  // a thousand records between flushes
      const uint32_t level = i % 100 == 0 ? kQzTraceLevelError : (i % 3 == 0 ? kQzTraceLevelInfo : kQzTraceLevelDebug);
      QzTracePrint_(level, modules[i % 5], "Bench", i % 500, "frame %d sent to %s, %d queued, rtt %.2f ms%s", i,
                    "10.0.0.7:3478", i % 17, (i % 97) * 0.37, i % 7 == 0 ? ", retransmission \"nack\" answered" : "");
    }
    QzTraceFlush();
  }
  QzTraceSetStandardLogStream(nullptr);
  QzTraceFlush();
  std::fclose(file);
}

void readAndFilter(benchmark::State& state, uint32_t format) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tamsel-bench-reader-" + std::to_string(getpid()) + (format == 0 ? ".csv" : ".json")))
                               .string();
  writeTraceFile(path, format, gMegabytes);
  const auto bytes = static_cast<int64_t>(std::filesystem::file_size(path));
  FilterOptions filter;
  filter.level = kQzTraceLevelError;
  const RecordFilter recordFilter(filter);
  FILE* sink = std::fopen("/dev/null", "w");
  int64_t shown = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    RecordStream stream(fd, path);
    RecordOutput output(sink, OutputOptions{});
    TraceRecord record;
    while (stream.next(record)) {
      if (recordFilter.accepts(record)) {
        output.write(record);
        ++shown;
      }
    }
    output.flush();
    ::close(fd);
  }
  state.SetBytesProcessed(bytes * state.iterations());
  state.counters["shown"] = benchmark::Counter(static_cast<double>(shown) / static_cast<double>(state.iterations()));
  std::fclose(sink);
  std::filesystem::remove(path);
}

void BM_ReadCsvFilterErrors(benchmark::State& state) { readAndFilter(state, 0); }
void BM_ReadJsonFilterErrors(benchmark::State& state) { readAndFilter(state, 1); }
BENCHMARK(BM_ReadCsvFilterErrors)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadJsonFilterErrors)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const char* writeTo = nullptr;
  uint32_t format = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--megabytes=", 12) == 0) gMegabytes = std::atoi(argv[i] + 12);
    if (std::strncmp(argv[i], "--write=", 8) == 0) writeTo = argv[i] + 8;
    if (std::strcmp(argv[i], "--json") == 0) format = 1;
  }
  if (writeTo != nullptr) {
    writeTraceFile(writeTo, format, gMegabytes);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
