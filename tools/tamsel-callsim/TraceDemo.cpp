#include "TraceDemo.h"

#include <tamsel/trace/QzTrace.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tamsel::callsim {
namespace {

constexpr uint32_t kDemoLevel = kQzTraceLevelInfo;
constexpr uint32_t kCsv = 0;
constexpr uint32_t kJson = 1;
constexpr const char* kDroppedModule = "Video";

void traceSomeRecords() {
  const int jitterMs = 18;
  const double lossPercent = 0.75;
  QZTRACE(kQzTraceLevelError, "Net", "link lost on interface %s after %d ms", "wlan0", 1200);
  QZTRACE(kQzTraceLevelWarning, "Audio", "jitter buffer at %d ms, loss %.2f%%", jitterMs, lossPercent);
  QZTRACE(kQzTraceLevelInfo, "Video", "encoder switched to %dx%d", 1280, 720);
  QZTRACE(kQzTraceLevelDebug, kDroppedModule, "frame 42 queued");
  QZTRACE_VARIABLE(kQzTraceLevelInfo, "Audio", "int", jitterMs);
  QZTRACE_CHECKPOINT("Call", "call %s connected", "demo-1");
}

// The records into `stream` in `format`. The stream is set at NOTICE, so that only the level's own
// setter record comes before the records: at INFO and above every setter traces its new value.
void traceInto(FILE* stream, uint32_t format) {
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  QzTraceSetStreamOutputFormat(format);
  QzTraceSetStandardLogStream(stream);
  QzTraceSetErrorLogLevel(kDemoLevel);
  traceSomeRecords();
  // Records are written on the trace's own thread: they reach the stream before it is taken away.
  QzTraceFlush();
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  QzTraceSetStandardLogStream(nullptr);
  QzTraceSetStreamOutputFormat(kCsv);
}

bool traceIntoFile(const std::string& path, uint32_t format) {
  FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) {
    std::fprintf(stderr, "tamsel-callsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  traceInto(file, format);
  const bool written = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "tamsel-callsim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

void show(const std::string& path, std::ostream& out) {
  std::ifstream in(path);
  out << in.rdbuf();
}

}  // namespace

bool runTraceDemo(const std::string& folder, std::ostream& out) {
  // The start-up records are written before there is a stream: the demo shows its own only.
  QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  QzTraceFlush();
  out << "== The trace: six calls of QZTRACE, QZTRACE_VARIABLE and QZTRACE_CHECKPOINT after\n"
      << "   QzTraceSetErrorLogLevel(" << QzTraceErrorLogLevelToCSTR(kDemoLevel)
      << "), written as CSV to standard error\n"
      << std::flush;
  traceInto(stderr, kCsv);
  uint32_t moduleLevel = 0;
  {
    QzTraceSetErrorLogLevel(kDemoLevel);
    moduleLevel = QzTraceGetErrorLogLevelForModule(kDroppedModule);
    QzTraceSetErrorLogLevel(kQzTraceLevelNotice);
  }
  out << "\nThe first record is the level setter's own: at INFO and above every setter traces its\n"
      << "new value. The DEBUG record of module " << kDroppedModule << " was filtered out on the caller's thread:\n"
      << "DEBUG (" << kQzTraceLevelDebug << ") is above " << kDroppedModule << "'s level "
      << QzTraceErrorLogLevelToCSTR(moduleLevel) << " (" << moduleLevel << "), so it cost a compare and was never "
      << "formatted.\n";

  const std::string csvPath = folder + "/callsim-trace.csv";
  const std::string jsonPath = folder + "/callsim-trace.json";
  if (!traceIntoFile(csvPath, kCsv) || !traceIntoFile(jsonPath, kJson)) return false;
  out << "\n== The same records as CSV, in " << csvPath << "\n";
  show(csvPath, out);
  out << "\n== And as JSON, in " << jsonPath << "\n";
  show(jsonPath, out);
  return static_cast<bool>(out);
}

}  // namespace tamsel::callsim
