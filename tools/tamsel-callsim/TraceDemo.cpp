#include "TraceDemo.h"

#include <tamsel/trace/QzTrace.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tamsel::callsim {
namespace {

void traceSomeRecords() {
  const int jitterMs = 18;
  const double lossPercent = 0.75;
  QZTRACE(kQzTraceLevelError, "Net", "link lost on interface %s after %d ms", "wlan0", 1200);
  QZTRACE(kQzTraceLevelWarning, "Audio", "jitter buffer at %d ms, loss %.2f%%", jitterMs, lossPercent);
  QZTRACE(kQzTraceLevelInfo, "Video", "encoder switched to %dx%d", 1280, 720);
  QZTRACE(kQzTraceLevelDebug, "Video", "this DEBUG record is above the level and is dropped");
  QZTRACE_VARIABLE(kQzTraceLevelInfo, "Audio", "int", jitterMs);
  QZTRACE_CHECKPOINT("Call", "call %s connected", "demo-1");
}

}  // namespace

std::string runTraceDemo() {
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  std::cout << "== Trace records, CSV on standard error\n" << std::flush;
  QzTraceSetStreamOutputFormat(0);
  QzTraceSetStandardLogStream(stderr);
  traceSomeRecords();
  QzTraceFlush();

  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tamsel-callsim-trace.json";
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::perror(path.c_str());
    return path;
  }
  QzTraceSetStreamOutputFormat(1);
  QzTraceSetStandardLogStream(file);
  traceSomeRecords();
  // Records are written on the trace queue: let them reach the file before it is taken away.
  QzTraceFlush();
  QzTraceSetStandardLogStream(nullptr);
  QzTraceFlush();
  std::fclose(file);
  QzTraceSetStreamOutputFormat(0);

  std::cout << "\n== The same records as JSON, in " << path << "\n";
  std::ifstream in(path);
  std::cout << in.rdbuf() << "\n";
  return path;
}

}  // namespace tamsel::callsim
