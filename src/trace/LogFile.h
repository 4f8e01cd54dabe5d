// The log file: the trace stream when the library opened it by name (QzTraceSetLogFile). Its
// name is kept so that a file that vanishes, or is replaced under its name, is opened again.
// Exported for the project's tests; this header is not installed.
#ifndef TAMSEL_TRACE_LOGFILE_H
#define TAMSEL_TRACE_LOGFILE_H

#include <tamsel/common/Export.h>

#include <cstdio>
#include <string>

namespace tamsel::trace {

// The template used when none (or "" or "-") is given.
inline constexpr const char* kDefaultLogFileTemplate =
    "~/.cache/org.drevin.Korvo/Logs/%s_%d_%04d-%02d-%02d-%02d:%02d-%s.log";

// The name of the log file the library has open, or the empty text when there is none (never
// opened, or cleared). A vanished file whose reopening fails keeps its name. Any thread.
TAMSEL_EXPORT std::string currentLogFileName();
TAMSEL_EXPORT bool logFileIsOpen();

// For a configuration re-read without a log file: clears the trace stream and the log-file name.
// The library's own log file is closed on the trace queue, after the records queued before this
// call; a stream a client handed over is left open. Any thread.
TAMSEL_EXPORT void clearLogFile();

// Whether `stream` is the file the library opened (and has not closed), fully buffered. Any
// thread.
bool isLibraryFile(FILE* stream) noexcept;

// Fork handlers: the log file's lock is held across a fork; the library's own file (or null), for
// the child to drop what the parent left in its buffer.
void lockLogFileForFork() noexcept;
void unlockLogFileAfterFork() noexcept;
FILE* libraryFileForFork() noexcept;

}  // namespace tamsel::trace

#endif
