// Captures what the trace writes to its stream: a temporary file installed as the trace stream,
// read back through its descriptor after QzTraceFlush (never through the FILE, which the trace
// queue may be flushing at the same time).
#ifndef TAMSEL_TESTS_TRACE_STREAMCAPTURE_H
#define TAMSEL_TESTS_TRACE_STREAMCAPTURE_H

#include <tamsel/trace/QzTrace.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

namespace tamsel::testing {

class StreamCapture {
 public:
  explicit StreamCapture(uint32_t format) {
    stream_ = std::tmpfile();
    QzTraceSetStandardLogStream(stream_);
    QzTraceSetStreamOutputFormat(format);
    skipWritten();
  }
  ~StreamCapture() {
    QzTraceSetStandardLogStream(nullptr);
    QzTraceFlush();
    std::fclose(stream_);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Everything written since construction or the last skipWritten().
  std::string text() {
    QzTraceFlush();
    std::string all;
    char chunk[4096];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fileno(stream_), chunk, sizeof chunk, at);
      if (got <= 0) break;
      all.append(chunk, static_cast<std::size_t>(got));
      at += got;
    }
    return all.substr(std::min(offset_, all.size()));
  }
  void skipWritten() { offset_ += text().size(); }

  std::vector<std::string> lines() {
    std::vector<std::string> result;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  // Each JSON record is one object followed by ", " and a newline; a JSON parser reads the object.
  std::vector<nlohmann::json> jsonRecords() {
    std::vector<nlohmann::json> records;
    for (const std::string& line : lines()) {
      const std::string suffix = "}, ";
      if (line.size() < suffix.size() || line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
        records.push_back(nlohmann::json::parse(line));  // fails the test with the parser's error
        continue;
      }
      records.push_back(nlohmann::json::parse(line.substr(0, line.size() - 2)));
    }
    return records;
  }

 private:
  FILE* stream_ = nullptr;
  std::size_t offset_ = 0;
};

}  // namespace tamsel::testing

#endif
