// Opening the log file, its recreation when it vanishes or is replaced under its name, and its
// clearing by the configuration.
#include "trace/LogFile.h"

#include "platform/ProcessFacts.h"
#include "trace/Emit.h"
#include "trace/LogFileTemplate.h"
#include "trace/StreamOutput.h"
#include "trace/TraceState.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace tamsel::trace {
namespace {

// The file the library opened and the identity it had then: a name that later gives another
// device or inode (a rotation that created a new file) no longer names it.
struct OpenedName {
  std::string name;
  dev_t device;
  ino_t inode;
};

// The stream, the name and the library's file change together under the mutex; the stream is
// still installed by compare-and-swap, as QzTraceSetStandardLogStream stores it without the lock.
struct LogFileState {
  std::mutex mutex;
  // gQzTraceFilename; none when no file was opened and after clearing. A recreation that fails
  // keeps it, to try again.
  std::shared_ptr<const OpenedName> filename;
  // The stream the library opened last and has not closed, and the buffer it writes through
  // (null: the C library's own), which must outlive it.
  FILE* libraryFile = nullptr;
  char* libraryBuffer = nullptr;
  // Whether `filename` is set, read by the trace queue's check without the lock.
  std::atomic<bool> named{false};

  // With the mutex held.
  std::shared_ptr<const OpenedName> exchangeName(std::shared_ptr<const OpenedName> name) {
    named.store(name != nullptr, std::memory_order_release);
    return std::exchange(filename, std::move(name));
  }

  std::shared_ptr<const OpenedName> name() {
    std::lock_guard lock(mutex);
    return filename;
  }
};

LogFileState& state() {
  // Never destroyed: the trace queue may write records while statics are torn down.
  static LogFileState* instance = new LogFileState;
  return *instance;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<FILE, FileCloser>;

LogFileNameValues valuesNow() {
  LogFileNameValues values;
  values.programName = platform::programName();
  values.processId = static_cast<int>(platform::processId());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  values.year = local.tm_year + 1900;
  values.month = local.tm_mon + 1;
  values.day = local.tm_mday;
  values.hour = local.tm_hour;
  values.minute = local.tm_min;
  return values;
}

// The message callers have always matched, then the reason on a line of its own; errno is left
// at `error` for the caller of QzTraceSetLogFile.
void emitUnableToOpen(const std::string& name, const std::string& templ, int error, const std::string& reason) {
  TAMSEL_EMIT(kLevelError, kFileBase, "Unable to open the file \"%s\" (%s) for write.", name.c_str(), templ.c_str());
  TAMSEL_EMIT(kLevelError, kFileBase, "Log file \"%s\" not opened: %s.", name.c_str(), reason.c_str());
  errno = error;
}
void emitUnableToOpen(const std::string& name, const std::string& templ, int error) {
  char text[256];
  emitUnableToOpen(name, templ, error, strerror_r(error, text, sizeof text));  // the GNU form: gives the text
}

// The library's own file is written through a larger buffer than the C library's default: one
// write per 256 KiB of records, still written out whenever the trace flushes. The buffer is the
// library's: given none, the C library keeps the size of a disk block whatever size is asked for.
constexpr std::size_t kLibraryFileBuffer = 256 * 1024;

// On the trace queue, after the records queued before: the retired name is freed and the library's
// retired file closed, then its buffer. A stream a client handed over is never closed: it is the
// client's.
void retireOnTraceQueue(FILE* libraryFile, char* libraryBuffer, std::shared_ptr<const OpenedName> previousName) {
  SerialQueue* queue = dispatchQueue();
  if (queue == nullptr) return;
  queue->async([libraryFile, libraryBuffer, name = std::move(previousName)]() mutable {
    name.reset();
    closeLibraryFile(libraryFile, std::unique_ptr<char[]>(libraryBuffer));
  });
}

// Opens `name` for appending and makes it the trace stream, if the stream is still `previous`.
// `templ` is what the message names as the template.
bool openAndInstall(const std::string& name, const std::string& templ, FILE* previous) {
  // Made first, so that it outlives the file should the file be closed here.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLibraryFileBuffer]);
  OwnedFile file(std::fopen(name.c_str(), "ae"));
  if (!file) {
    emitUnableToOpen(name, templ, errno);
    return false;
  }
  struct stat status {};
  if (fstat(fileno(file.get()), &status) != 0) {
    emitUnableToOpen(name, templ, errno);
    return false;
  }
  // Out of memory for the buffer: the C library's own, a block's size.
  if (buffer) std::setvbuf(file.get(), buffer.get(), _IOFBF, kLibraryFileBuffer);
  auto opened = std::make_shared<const OpenedName>(OpenedName{name, status.st_dev, status.st_ino});

  LogFileState& log = state();
  std::shared_ptr<const OpenedName> previousName;
  FILE* previousLibraryFile = nullptr;
  char* previousLibraryBuffer = nullptr;
  {
    std::lock_guard lock(log.mutex);
    FILE* expected = previous;
    if (!settings().fileStream.compare_exchange_strong(expected, file.get(), std::memory_order_acq_rel)) {
      errno = EBUSY;
      return false;  // the stream changed meanwhile: the other change wins; `file` is closed
    }
    previousName = log.exchangeName(std::move(opened));
    previousLibraryFile = std::exchange(log.libraryFile, file.release());
    previousLibraryBuffer = std::exchange(log.libraryBuffer, buffer.release());
  }
  retireOnTraceQueue(previousLibraryFile, previousLibraryBuffer, std::move(previousName));
  settings().useBrolt.store(false, std::memory_order_relaxed);
  return true;
}

// The name still names the file that was opened under it.
bool namesOpenedFile(const OpenedName& opened) {
  struct stat status {};
  return stat(opened.name.c_str(), &status) == 0 && status.st_dev == opened.device && status.st_ino == opened.inode;
}

// The library's file is the stream and still has this name: opening it again would only give a
// second buffer on the same file, so the open keeps it.
bool alreadyOpen(const std::string& name, FILE* stream) {
  LogFileState& log = state();
  std::shared_ptr<const OpenedName> opened;
  {
    std::lock_guard lock(log.mutex);
    if (stream == nullptr || stream != log.libraryFile || !log.filename || log.filename->name != name) return false;
    opened = log.filename;
  }
  return namesOpenedFile(*opened);
}

bool setLogFile(const char* templ) {
  FILE* previous = settings().fileStream.load(std::memory_order_acquire);
  ensureStarted();
  const LogFileNameValues values = valuesNow();
  const bool useDefault = templ == nullptr || templ[0] == '\0' || std::strcmp(templ, "-") == 0;
  const std::string withHome = expandHomeInTemplate(useDefault ? kDefaultLogFileTemplate : templ, std::getenv("HOME"));
  const std::optional<std::string> name = expandLogFileTemplate(withHome, values);
  if (!name) {
    // A template that asks for other values is refused like a file that cannot be opened.
    const std::string refusal = logFileTemplateRefusal(withHome);
    emitUnableToOpen(withHome, withHome, EINVAL,
                     "the template is refused: " + (refusal.empty() ? "it cannot be formatted" : refusal));
    return false;
  }
  if (alreadyOpen(*name, previous)) {
    settings().useBrolt.store(false, std::memory_order_relaxed);
    return true;
  }
  return openAndInstall(*name, withHome, previous);
}

// A monotonic reading of a few nanoseconds' cost, good to the kernel's tick (a few milliseconds).
std::chrono::nanoseconds coarseTick() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The trace queue's view of the log-file check.
struct CheckTimes {
  RecordTime lastCheck{-1, 0};  // wall clock when the name was last looked at
  std::chrono::nanoseconds lastCheckTick{};
  std::chrono::nanoseconds nextRetry{};  // after a failed reopening
};
CheckTimes gCheckTimes;

// How stale the check may grow while records traced before it are still being written.
constexpr std::chrono::milliseconds kCheckInterval{10};
// Reopening a vanished file is tried at most this often.
constexpr std::chrono::seconds kRetryInterval{1};

bool tracedBefore(const RecordTime& a, const RecordTime& b) noexcept {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.microseconds < b.microseconds;
}

}  // namespace

std::string currentLogFileName() {
  const std::shared_ptr<const OpenedName> opened = state().name();
  return opened ? opened->name : std::string();
}

bool logFileIsOpen() { return state().name() != nullptr; }

void clearLogFile() {
  LogFileState& log = state();
  std::shared_ptr<const OpenedName> name;
  FILE* libraryFile = nullptr;
  char* libraryBuffer = nullptr;
  {
    std::lock_guard lock(log.mutex);
    settings().fileStream.store(nullptr, std::memory_order_release);
    name = log.exchangeName(nullptr);
    libraryFile = std::exchange(log.libraryFile, nullptr);
    libraryBuffer = std::exchange(log.libraryBuffer, nullptr);
  }
  retireOnTraceQueue(libraryFile, libraryBuffer, std::move(name));
}

bool isLibraryFile(FILE* stream) noexcept {
  LogFileState& log = state();
  std::lock_guard lock(log.mutex);
  return stream != nullptr && stream == log.libraryFile;
}

void lockLogFileForFork() noexcept { state().mutex.lock(); }
void unlockLogFileAfterFork() noexcept { state().mutex.unlock(); }

FILE* libraryFileForFork() noexcept { return state().libraryFile; }

void QzTraceCheckLogFile_(const RecordTime& traced) {
  try {
    // A record traced after the last look gets a look of its own, so a record traced after the
    // file vanished always lands in the new file; records that waited in the queue while one was
    // made share it, up to kCheckInterval.
    LogFileState& log = state();
    // After the exit's last write-out no file is opened any more.
    if (!log.named.load(std::memory_order_acquire) || streamOutputHasEnded()) return;
    CheckTimes& times = gCheckTimes;
    const auto tick = coarseTick();
    if (tracedBefore(traced, times.lastCheck) && tick - times.lastCheckTick < kCheckInterval) return;
    if (tick < times.nextRetry) return;
    const std::shared_ptr<const OpenedName> opened = log.name();
    if (!opened) return;
    times.lastCheck = readWallClock();
    times.lastCheckTick = tick;
    if (namesOpenedFile(*opened)) return;
    // The name is opened as it is: expanding it again as a template could name another file. It
    // stays set when the opening fails (its folder may be made again), tried again a second later.
    if (!openAndInstall(opened->name, opened->name, settings().fileStream.load(std::memory_order_acquire))) {
      times.nextRetry = tick + kRetryInterval;
      return;
    }
    times.nextRetry = {};
    TAMSEL_EMIT(kLevelNotice, kFileBase, "Previous log file truncated, starting over. . .");
  } catch (...) {
    // Out of memory: the record goes on to the current stream.
  }
}

}  // namespace tamsel::trace

extern "C" bool QzTraceSetLogFile(const char* templ) {
  try {
    return tamsel::trace::setLogFile(templ);
  } catch (...) {
    return false;
  }
}
