// The trace stream: a log file or a standard stream, written only on the trace queue.
#include "trace/StreamOutput.h"

#include "trace/Emit.h"
#include "trace/TraceState.h"

#include <chrono>

namespace tamsel::trace {
namespace {

// A record reaches the file at most this long after it was written to the stream buffer.
constexpr std::chrono::seconds kDelayedFlush{5};

void flushCurrentStream() {
  if (FILE* stream = settings().fileStream.load(std::memory_order_acquire)) std::fflush(stream);
}

}  // namespace

bool streamIsSet() noexcept { return settings().fileStream.load(std::memory_order_acquire) != nullptr; }

uint32_t streamFormat() noexcept { return settings().streamOutputFormat.load(std::memory_order_relaxed); }

void writeStreamLine(const std::string& line) {
  // The stream is read once per record so that a record is never split between two streams.
  FILE* stream = settings().fileStream.load(std::memory_order_acquire);
  if (stream == nullptr || line.empty()) return;
  std::fwrite(line.data(), 1, line.size(), stream);
}

void QzTraceCheckLogFile_() {
  // Only files the library opened by name can be recreated; standard streams need no check.
}

void QzTraceScheduleFlush() {
  bool expected = false;
  if (!settings().flushPending.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  if (SerialQueue* queue = dispatchQueue()) {
    queue->after(kDelayedFlush, [] {
      flushCurrentStream();
      settings().flushPending.store(false, std::memory_order_release);
    });
  }
}

}  // namespace tamsel::trace

using namespace tamsel::trace;

extern "C" void QzTraceSetStandardLogStream(FILE* stream) {
  ensureStarted();
  settings().fileStream.store(stream, std::memory_order_release);
  if (settingChangesAreTraced()) {
    QzTraceVariable_(kQzTraceLevelInfo, kTraceModule, kFileBase, __LINE__, "gQzTraceFileStream", "void*", &stream,
                     sizeof stream);
  }
}

extern "C" void QzTraceSetStreamOutputFormat(uint32_t format) {
  ensureStarted();
  if (settings().streamOutputFormat.exchange(format, std::memory_order_relaxed) == format) return;
  if (settingChangesAreTraced()) {
    QzTraceVariable_(kQzTraceLevelInfo, kTraceModule, kFileBase, __LINE__, "gQzTraceStreamOutputFormat",
                     "unsigned int", &format, sizeof format);
  }
}

extern "C" void QzTraceFlush(void) {
  ensureStarted();
  if (tamsel::SerialQueue* queue = dispatchQueue()) queue->sync(flushCurrentStream);
}
