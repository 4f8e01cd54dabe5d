// The trace stream: a log file or a standard stream, written only on the trace queue.
//
// Lines are written whole: a line that does not fit in what is left of the stream's buffer writes
// the buffer out first, so every write the stream makes ends at a line's end, and another process
// appending to the same file (a forked child) never cuts into a line.
#include "trace/StreamOutput.h"

#include "common/Futex.h"
#include "common/ThreadStart.h"
#include "trace/Emit.h"
#include "trace/LogFile.h"
#include "trace/LogFileTesting.h"
#include "trace/TraceState.h"

#include <stdio_ext.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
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

// Between the trace queue's stream operations and the handlers that must stop them: the queue
// marks each operation; a holder (fork) makes the next one wait; the end (exit) refuses it.
class StreamGate {
 public:
  // Token holder: true when the operation may start; false once stream output has ended.
  bool enter() noexcept {
    for (;;) {
      const uint32_t seen = word_.fetch_or(kInUse, std::memory_order_seq_cst);
      if ((seen & (kHeld | kEnded)) == 0) return true;
      word_.fetch_and(~kInUse, std::memory_order_seq_cst);
      if ((seen & kEnded) != 0) return false;
      queueing::futexWaitFor(word_, seen & ~kInUse, std::chrono::milliseconds(10));
    }
  }
  void leave() noexcept { word_.fetch_and(~kInUse, std::memory_order_seq_cst); }

  void hold(Deadline deadline) noexcept {
    word_.fetch_or(kHeld, std::memory_order_seq_cst);
    static_cast<void>(awaitIdle(deadline));
  }
  void release() noexcept {
    word_.fetch_and(~kHeld, std::memory_order_seq_cst);
    queueing::futexWake(word_, 0);
  }
  bool end(Deadline deadline) noexcept {
    word_.fetch_or(kEnded, std::memory_order_seq_cst);
    queueing::futexWake(word_, 0);
    return awaitIdle(deadline);
  }
  bool ended() const noexcept { return (word_.load(std::memory_order_acquire) & kEnded) != 0; }
  // Whether a holder or the end waits for the operations in progress to finish.
  bool awaited() const noexcept { return (word_.load(std::memory_order_relaxed) & (kHeld | kEnded)) != 0; }
  void resetInChild() noexcept { word_.fetch_and(kEnded, std::memory_order_relaxed); }

 private:
  static constexpr uint32_t kInUse = 1;
  static constexpr uint32_t kHeld = 2;
  static constexpr uint32_t kEnded = 4;

  bool awaitIdle(Deadline deadline) noexcept {
    while ((word_.load(std::memory_order_seq_cst) & kInUse) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  }

  std::atomic<uint32_t> word_{0};
};
// Written twice a record by the trace queue: kept off the lines that callers read.
alignas(64) StreamGate gGate;

// The trace queue's hold on the stream over a run of records: the gate stays entered, and the
// library's file locked, from one record to the next, so that a record pays for neither. Only the
// queue's token holder uses it; the queue lets go whenever it stops running records
// (settleStream), and at once for a holder or the end waiting at the gate.
struct StreamSession {
  bool entered = false;
  FILE* locked = nullptr;  // the library's file, under its lock
  int recordsLocked = 0;   // written under this taking of the lock
};
StreamSession gSession;
// The file's lock is let go of after this many records all the same: a backlog keeps the run going,
// and another thread's fflush waits for no more than these.
constexpr int kRecordsPerLock = 64;

// The file the session holds locked, let go of.
void unlockSessionFile() noexcept {
  if (gSession.locked != nullptr) funlockfile(std::exchange(gSession.locked, nullptr));
}

void leaveSession() noexcept {
  unlockSessionFile();
  if (std::exchange(gSession.entered, false)) gGate.leave();
}

// True when the session may write; false once stream output has ended.
bool enterSession() noexcept {
  if (gSession.entered) {
    if (!gGate.awaited()) return true;
    leaveSession();
  }
  gSession.entered = gGate.enter();
  return gSession.entered;
}

// A stream operation outside a run of records: it uses the session's entry when there is one.
class GateEntry {
 public:
  GateEntry() noexcept : own_(!gSession.entered && gGate.enter()) {}
  ~GateEntry() {
    if (own_) gGate.leave();
  }
  GateEntry(const GateEntry&) = delete;
  GateEntry& operator=(const GateEntry&) = delete;
  explicit operator bool() const noexcept { return own_ || gSession.entered; }

 private:
  const bool own_;
};

// What the trace queue knows of its writes; only the queue's token holder touches it.
struct WriteHealth {
  FILE* stream = nullptr;           // the stream the figures below are about
  bool regularFile = false;         // whose size tells how much a failed write wrote
  // The library's own file, fully buffered: a line is copied into its buffer directly.
  bool ownFile = false;
  std::size_t bufferedRecords = 0;  // records in its buffer since it was last written out
  uint64_t lostRecords = 0;         // since writing last failed
  int lastError = 0;
  bool failing = false;
  bool needsNewline = false;  // a failed write cut the file's last line: the next record starts a fresh one
  bool freshLineBuffered = false;  // the buffer begins with the newline that ends such a cut line
};
alignas(64) WriteHealth gHealth;

off_t sizeOf(FILE* stream) noexcept {
  struct stat status {};
  return fstat(fileno(stream), &status) == 0 ? status.st_size : -1;
}

void follow(FILE* stream) noexcept {
  if (gHealth.stream == stream) return;
  // Records go elsewhere now: the file the run held is not kept locked for them.
  unlockSessionFile();
  struct stat status {};
  gHealth.stream = stream;
  gHealth.regularFile = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
  gHealth.ownFile = isLibraryFile(stream);
  gHealth.bufferedRecords = 0;
  gHealth.needsNewline = false;
}

// A write of `bytes` failed after the file grew from `before`: the records it held are lost, and
// a line is cut when the write stopped inside one.
void noteFailure(FILE* stream, const char* bytes, std::size_t length, off_t before, std::size_t alsoLost) noexcept {
  gHealth.lastError = errno;
  std::size_t lost = gHealth.bufferedRecords + alsoLost;
  if (gHealth.regularFile && before >= 0) {
    const off_t written = sizeOf(stream) - before;
    // Nothing written leaves the file's last line as it was.
    if (written > 0 && static_cast<std::size_t>(written) < length) {
      if (bytes != nullptr) {
        // The lines written whole before the write stopped are not lost; the fresh-line newline
        // that may open the bytes is no record.
        const auto whole = static_cast<std::size_t>(std::count(bytes, bytes + written, '\n'));
        const std::size_t records = whole - (gHealth.freshLineBuffered && bytes[0] == '\n' ? 1 : 0);
        lost -= std::min(lost, records);
      }
      gHealth.needsNewline = bytes == nullptr || bytes[written - 1] != '\n';
    } else if (written > 0) {
      gHealth.needsNewline = false;
    }
  }
  gHealth.lostRecords += lost;
  gHealth.bufferedRecords = 0;
  gHealth.freshLineBuffered = false;
  gHealth.failing = true;
  std::clearerr(stream);
}

// The bytes the stream's buffer holds, for telling where a failed write stopped.
const char* bufferedBytes(FILE* stream) noexcept {
#ifdef __GLIBC__
  return stream->_IO_write_base;
#else
  static_cast<void>(stream);
  return nullptr;
#endif
}

// The library's own file (fully buffered): a line that fits in the buffer's free room is copied
// there as the C library's putc_unlocked stores a byte, which spares fwrite's call chain per
// record. Under the stream's lock all the same, held over the session: any thread of the process
// may call fflush(NULL).
std::size_t writeToOwnFile(FILE* stream, const std::string& line) noexcept {
  if (gSession.locked != stream || gSession.recordsLocked == kRecordsPerLock) {
    unlockSessionFile();
    flockfile(stream);
    gSession.locked = stream;
    gSession.recordsLocked = 0;
  }
  ++gSession.recordsLocked;
  std::size_t written = 0;
#ifdef __GLIBC__
  if (stream->_IO_write_end - stream->_IO_write_ptr >= static_cast<std::ptrdiff_t>(line.size())) {
    std::memcpy(stream->_IO_write_ptr, line.data(), line.size());
    stream->_IO_write_ptr += line.size();
    written = line.size();
  }
#endif
  if (written == 0) written = fwrite_unlocked(line.data(), 1, line.size(), stream);
  return written;
}

// Writes the stream's buffer out; a failure loses the records it held (the C library drops them).
bool writeOut(FILE* stream) noexcept {
  const std::size_t pending = __fpending(stream);
  if (pending == 0) return std::fflush(stream) == 0;
  const off_t before = gHealth.regularFile ? sizeOf(stream) : -1;
  const char* bytes = bufferedBytes(stream);
  if (std::fflush(stream) == 0) {
    gHealth.bufferedRecords = 0;
    gHealth.freshLineBuffered = false;
    return true;
  }
  noteFailure(stream, bytes, pending, before, 0);
  return false;
}

void reportLostRecords(uint64_t lost, int error) noexcept {
  TAMSEL_EMIT(kLevelError, kFileBase, "%llu trace records were lost: the trace stream could not be written (%s).",
              static_cast<unsigned long long>(lost), std::strerror(error));
}

// Writes the line whole; false when it was lost.
bool putLine(FILE* stream, const std::string& line) noexcept {
  const std::size_t room = __fbufsize(stream);
  // A failure here drops the buffer (counted), which leaves the room the line needs.
  if (room != 0 && __fpending(stream) + line.size() > room) writeOut(stream);
  const off_t before = gHealth.regularFile && line.size() >= room ? sizeOf(stream) : -1;
  const std::size_t written =
      gHealth.ownFile ? writeToOwnFile(stream, line) : std::fwrite(line.data(), 1, line.size(), stream);
  if (written != line.size() || ferror_unlocked(stream) != 0) {
    noteFailure(stream, line.data(), line.size(), before, 1);
    return false;
  }
  ++gHealth.bufferedRecords;
  return true;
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

void writeStreamLine(const std::string& line) {
  // The stream is read once per record so that a record is never split between two streams.
  FILE* stream = settings().fileStream.load(std::memory_order_acquire);
  if (stream == nullptr || line.empty()) return;
  uint64_t recovered = 0;
  {
    if (!enterSession()) return;  // stream output ended at exit
    follow(stream);
    if (gHealth.failing && gHealth.needsNewline && __fpending(stream) == 0) {
      gHealth.freshLineBuffered = std::fputc('\n', stream) != EOF;
    }
    const bool put = putLine(stream, line);
    // While writing fails, each record is written out at once: the first that arrives tells
    // that writing works again.
    if (gHealth.failing && put && writeOut(stream)) {
      recovered = gHealth.lostRecords;
      gHealth.lostRecords = 0;
      gHealth.failing = false;
      gHealth.needsNewline = false;
    }
  }
  if (recovered != 0) reportLostRecords(recovered, gHealth.lastError);
}

void settleStream() noexcept { leaveSession(); }

void flushCurrentStream() noexcept {
  FILE* stream = settings().fileStream.load(std::memory_order_acquire);
  if (stream == nullptr) return;
  const GateEntry gate;
  if (!gate) return;
  follow(stream);
  writeOut(stream);
}

void closeLibraryFile(FILE* file, std::unique_ptr<char[]> buffer) noexcept {
  if (file == nullptr) return;
  const GateEntry gate;
  if (!gate) {
    static_cast<void>(buffer.release());  // after exit the C library writes it out and closes it
    return;
  }
  if (gHealth.stream == file) gHealth.stream = nullptr;
  if (gSession.locked == file) unlockSessionFile();
  std::fclose(file);
}

void holdStream(Deadline deadline) noexcept { gGate.hold(deadline); }
void releaseStream() noexcept { gGate.release(); }
bool endStreamOutput(Deadline deadline) noexcept { return gGate.end(deadline); }
void resetStreamGateInChild() noexcept {
  gSession = {};  // the parent's thread held it; the child's stream locks are new
  gGate.resetInChild();
}
bool streamOutputHasEnded() noexcept { return gGate.ended(); }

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
  // The flush runs on this thread: a pipe whose reader left must not end the process here either.
  const tamsel::queueing::SigpipeBlock noSigpipe;
  if (tamsel::SerialQueue* queue = dispatchQueue()) queue->sync(flushCurrentStream);
}
