// Helpers of the reporting tests: the library's reporting diagnostics read from the trace stream,
// agents as handles, and the messages of a call.
#ifndef TAMSEL_TESTS_REPORTING_REPORTINGFIXTURES_H
#define TAMSEL_TESTS_REPORTING_REPORTINGFIXTURES_H

#include <tamsel/reporting/Reporting.h>
#include <tamsel/trace/QzTrace.h>

#include "trace/Diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace tamsel::testing {

// Captures every diagnostic of the library at DEBUG and above.
class ReportingTrace {
 public:
  // Of the source file `file`: ReportingKx (the agent's) or ReportingZeb (the game-services
  // variant's).
  explicit ReportingTrace(std::string file = "ReportingKx") : file_(std::move(file)) {
    QzTraceSetErrorLogLevel(8);
    capture_.skipWritten();
  }

  // The records of that file, as {level, file, message}; a message's "<file>:<line>: " prefix
  // reads "<file>:*: " when <line> is the record's own line, so a test states the prefix without
  // the line number.
  std::vector<Diagnostic> lines() {
    std::vector<Diagnostic> result;
    for (const auto& record : capture_.jsonRecords()) {
      if (record["module"] != "TamselTrace" || record["file"] != file_) continue;
      std::string message = record["msg"];
      const std::string prefix = file_ + ":" + std::to_string(record["line"].get<int>()) + ": ";
      if (message.rfind(prefix, 0) == 0) message = file_ + ":*: " + message.substr(prefix.size());
      result.push_back({record["level"], record["file"], message});
    }
    return result;
  }
  // The lines once there are at least `count`, for work that finishes on a queue the test cannot
  // reach (what there is after a generous wait that only keeps a broken build from hanging).
  std::vector<Diagnostic> linesOnceThereAre(std::size_t count) {
    std::vector<Diagnostic> current = lines();
    for (int i = 0; i < 2000 && current.size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      current = lines();
    }
    return current;
  }
  void skip() { capture_.skipWritten(); }

 private:
  std::string file_;
  StreamCapture capture_{kJsonFormat};
};

inline Diagnostic reportingLine(const char* level, std::string message) {
  return {level, "ReportingKx", std::move(message)};
}
inline Diagnostic prefixedLine(const char* level, const std::string& message) {
  return {level, "ReportingKx", "ReportingKx:*: " + message};
}

inline const Diagnostic kClassCheckFailed =
    prefixedLine("ERROR", "ReportingKx(_validateClassAndSymbols): class or symbol don't exist.");
inline const Diagnostic kCannotLoad = prefixedLine("ERROR", "_reportingKxRunOnce: can't load framework.");

}  // namespace tamsel::testing

#endif
