// The trace stream: a log file or a standard stream, written only on the trace queue.
#include "trace/StreamOutput.h"

#include "trace/Emit.h"
#include "trace/LogFileTesting.h"
#include "trace/TraceState.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace tamsel::trace {
namespace {

// A record reaches the file at most this long after it was written to the stream buffer.
constexpr std::chrono::seconds kDelayedFlush{5};

// The delay and the hold are test seams (LogFileTesting.h).
std::atomic<std::chrono::nanoseconds::rep> gDelayedFlushDelay{std::chrono::nanoseconds(kDelayedFlush).count()};
struct HeldFlushes {
  std::mutex mutex;
  bool holding = false;
  std::vector<SerialQueue::Closure> closures;
};
HeldFlushes& heldFlushes() {
  static HeldFlushes* instance = new HeldFlushes;
  return *instance;
}

void flushCurrentStream() {
  if (FILE* stream = settings().fileStream.load(std::memory_order_acquire)) std::fflush(stream);
}

// False when the flush was not accepted (out of memory).
bool scheduleDelayed(SerialQueue& queue, SerialQueue::Closure flush) {
  {
    HeldFlushes& held = heldFlushes();
    std::lock_guard lock(held.mutex);
    if (held.holding) {
      held.closures.push_back(std::move(flush));
      return true;
    }
  }
  return queue.tryAfter(std::chrono::nanoseconds(gDelayedFlushDelay.load(std::memory_order_relaxed)), std::move(flush));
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

void QzTraceScheduleFlush() {
  // A plain load first: while a flush is pending, records pay no read-modify-write.
  if (settings().flushPending.load(std::memory_order_acquire)) return;
  bool expected = false;
  if (!settings().flushPending.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  bool scheduled = false;
  if (SerialQueue* queue = dispatchQueue()) {
    try {
      scheduled = scheduleDelayed(*queue, [] {
        flushCurrentStream();
        settings().flushPending.store(false, std::memory_order_release);
      });
    } catch (...) {
    }
  }
  // Not accepted (out of memory, no timer thread): flush now rather than leave the records in the
  // buffer, and clear the mark, which left set would stop every later flush.
  if (!scheduled) {
    flushCurrentStream();
    settings().flushPending.store(false, std::memory_order_release);
  }
}

}  // namespace tamsel::trace

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setDelayedFlushDelay(std::chrono::nanoseconds delay) {
  trace::gDelayedFlushDelay.store(delay.count(), std::memory_order_relaxed);
}

void holdDelayedFlushes(bool hold) {
  trace::HeldFlushes& held = trace::heldFlushes();
  std::lock_guard lock(held.mutex);
  held.holding = hold;
}

std::size_t runHeldDelayedFlushes() {
  std::vector<SerialQueue::Closure> closures;
  {
    trace::HeldFlushes& held = trace::heldFlushes();
    std::lock_guard lock(held.mutex);
    closures.swap(held.closures);
  }
  if (SerialQueue* queue = trace::dispatchQueue()) {
    for (SerialQueue::Closure& closure : closures) queue->sync(closure);
  }
  return closures.size();
}

void waitForTraceQueue() {
  if (SerialQueue* queue = trace::dispatchQueue()) queue->sync([] {});
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING

using namespace tamsel::trace;

extern "C" void QzTraceSetStandardLogStream(FILE* stream) {
  ensureStarted();
  settings().fileStream.store(stream, std::memory_order_release);
  traceSettingChange(__LINE__, "gQzTraceFileStream", "void*", &stream, sizeof stream);
}

extern "C" void QzTraceSetStreamOutputFormat(uint32_t format) {
  ensureStarted();
  if (settings().streamOutputFormat.exchange(format, std::memory_order_relaxed) == format) return;
  traceSettingChange(__LINE__, "gQzTraceStreamOutputFormat", "unsigned int", &format, sizeof format);
}

extern "C" void QzTraceFlush(void) {
  ensureStarted();
  if (tamsel::SerialQueue* queue = dispatchQueue()) queue->sync(flushCurrentStream);
}
