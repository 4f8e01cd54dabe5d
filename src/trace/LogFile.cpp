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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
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
  // gQzTraceFilename; none when no file was opened, after clearing and after a failed recreation.
  std::shared_ptr<const OpenedName> filename;
  // The stream the library opened last and has not closed.
  FILE* libraryFile = nullptr;

  std::shared_ptr<const OpenedName> name() {
    std::lock_guard lock(mutex);
    return filename;
  }
  // Takes the name to none if it is still `expected`.
  bool takeName(const std::shared_ptr<const OpenedName>& expected) {
    std::lock_guard lock(mutex);
    if (filename != expected) return false;
    filename.reset();
    return true;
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

// On the trace queue, after the records queued before: the retired name is freed and the
// retired streams closed. Standard error is never closed.
void retireOnTraceQueue(FILE* previousStream, FILE* unusedLibraryFile, std::shared_ptr<const OpenedName> previousName) {
  SerialQueue* queue = dispatchQueue();
  if (queue == nullptr) return;
  queue->async([previousStream, unusedLibraryFile, name = std::move(previousName)]() mutable {
    name.reset();
    if (previousStream != nullptr && previousStream != stderr) std::fclose(previousStream);
    if (unusedLibraryFile != nullptr) std::fclose(unusedLibraryFile);
  });
}

// Opens `name` for appending and makes it the trace stream, if the stream is still `previous`.
// `templ` is what the message names as the template.
bool openAndInstall(const std::string& name, const std::string& templ, FILE* previous) {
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
  auto opened = std::make_shared<const OpenedName>(OpenedName{name, status.st_dev, status.st_ino});

  LogFileState& log = state();
  std::shared_ptr<const OpenedName> previousName;
  FILE* unusedLibraryFile = nullptr;
  {
    std::lock_guard lock(log.mutex);
    FILE* expected = previous;
    if (!settings().fileStream.compare_exchange_strong(expected, file.get(), std::memory_order_acq_rel)) {
      errno = EBUSY;
      return false;  // the stream changed meanwhile: the other change wins; `file` is closed
    }
    previousName = std::exchange(log.filename, std::move(opened));
    // A file of ours that a handed-over stream replaced is written by nobody any more.
    if (log.libraryFile != previous) unusedLibraryFile = log.libraryFile;
    log.libraryFile = file.release();
  }
  retireOnTraceQueue(previous, unusedLibraryFile, std::move(previousName));
  settings().useBrolt.store(false, std::memory_order_relaxed);
  return true;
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
  return openAndInstall(*name, withHome, previous);
}

// The name still names the file that was opened under it.
bool namesOpenedFile(const OpenedName& opened) {
  struct stat status {};
  return stat(opened.name.c_str(), &status) == 0 && status.st_dev == opened.device && status.st_ino == opened.inode;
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
  {
    std::lock_guard lock(log.mutex);
    settings().fileStream.store(nullptr, std::memory_order_release);
    name = std::exchange(log.filename, nullptr);
    libraryFile = std::exchange(log.libraryFile, nullptr);
  }
  retireOnTraceQueue(nullptr, libraryFile, std::move(name));
}

void QzTraceCheckLogFile_() {
  try {
    LogFileState& log = state();
    const std::shared_ptr<const OpenedName> opened = log.name();
    if (!opened || namesOpenedFile(*opened)) return;
    if (!log.takeName(opened)) return;  // another recreation or open came first
    // The name is opened as it is: expanding it again as a template could name another file.
    openAndInstall(opened->name, opened->name, settings().fileStream.load(std::memory_order_acquire));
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
