/* Levelled, per-module tracing. Compiles as C and as C++.
 *
 * Every entry point may be called from any thread at any time; none blocks on output (records are
 * written on the process-wide trace queue) except QzTraceFlush. The first entry point called starts
 * the trace: it reads the configuration from the environment and the preferences.
 *
 * Module and file names passed to the trace must live for the whole process (string constants):
 * the trace keeps the pointers, not copies.
 */
#ifndef TAMSEL_TRACE_QZTRACE_H
#define TAMSEL_TRACE_QZTRACE_H

#include <tamsel/common/Export.h>
#include <tamsel/trace/QzTraceOSLog.h>

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

TAMSEL_EXTERN_C_BEGIN

/* Levels. A message of level L passes a threshold T when T >= L. */
enum {
  kQzTraceLevelNone = 0,
  kQzTraceLevelAlert = 1,
  kQzTraceLevelCritical = 2,
  kQzTraceLevelError = 3,
  kQzTraceLevelAssert = 4,
  kQzTraceLevelWarning = 5,
  kQzTraceLevelNotice = 6,
  kQzTraceLevelInfo = 7,
  kQzTraceLevelDebug = 8,
  kQzTraceLevelAll = 9,
  kQzTraceLevelUninit = 255
};

/* The global threshold; 255 until the trace has started. Read it freely (a plain load); change it
 * only through QzTraceSetErrorLogLevel. */
TAMSEL_EXPORT extern uint32_t gQzTraceErrorLogLevel;
/* True once a level has been set for a named module; never false again. */
TAMSEL_EXPORT extern bool gQzTraceModuleFilterEnabled;
/* The unified-log handle the library's diagnostics go to. */
TAMSEL_EXPORT extern QzTraceOSLogHandle *gQzTraceOSLog;

/* ---- Levels and the module filter ---- */

/* The static name of a level: "UNINIT" for 255, the table's name for 0 to 8, "ALL" otherwise. */
TAMSEL_EXPORT const char *QzTraceErrorLogLevelToCSTR(uint32_t level);
/* The level a text names: a leading digit reads a number (base as strtol's 0, rest ignored, cut to
 * 32 bits); else a level name, case ignored; anything else 0. A null text gives 9. */
TAMSEL_EXPORT uint32_t QzTraceErrorLogLevelFromCSTR(const char *text);
/* Stores the global level, as given (no range test). */
TAMSEL_EXPORT void QzTraceSetErrorLogLevel(uint32_t level);
/* The module's own level when the filter has one, else the global level. Lock-free; does not start
 * the trace. */
TAMSEL_EXPORT uint32_t QzTraceGetErrorLogLevelForModule(const char *module);
/* Sets a module's level (the name is copied; names are case-sensitive). A null module only creates
 * the filter. */
TAMSEL_EXPORT void QzTraceSetErrorLogLevelForModule(const char *module, uint32_t level);

/* ---- Records ---- */

/* Traces a message: filtered by the module's effective level, formatted (printf, POSIX locale)
 * and written on the trace queue. The caller's thread takes the arguments (numbers by value,
 * strings copied), so the text is what they gave at the call and the caller may change or free
 * them at once; formats only the C library formats (%n among them), and every call while the
 * metrics bridge is on, are formatted on the caller's thread. One trailing newline is removed. A
 * null module does nothing; a format that fails drops the record. The trace queue never makes a
 * caller wait:
 * when the records it holds reach 256 MiB (a sink that stalls), further records are dropped and
 * counted, and once it is back under half of that one ERROR record tells how many. */
TAMSEL_EXPORT void QzTracePrint_(uint32_t level, const char *module, const char *file, int32_t line,
                                 const char *format, ...) __attribute__((format(printf, 5, 6)));
TAMSEL_EXPORT void QzTracePrintv_(uint32_t level, const char *module, const char *file, int32_t line,
                                  const char *format, va_list args) __attribute__((format(printf, 5, 0)));

/* Traces a named value of a stated type ("int", "unsigned int", "bool", "long", "unsigned long",
 * "long long", "unsigned long long", "char", "unsigned char", "short", "unsigned short", "float",
 * "double", "void*", "cstr"; any other type is written as a hex dump of `size` bytes). The value is
 * read at its type's width, so `value` must hold at least that many bytes; it is copied before the
 * call returns. */
TAMSEL_EXPORT void QzTraceVariable_(uint32_t level, const char *module, const char *file, int32_t line,
                                    const char *name, const char *type, const void *value, size_t size);
/* Traces a checkpoint: written when the global level is INFO or more, whatever the module. */
TAMSEL_EXPORT void QzTraceCheckpoint_(const char *module, const char *file, int32_t line,
                                      const char *format, ...) __attribute__((format(printf, 4, 5)));
/* True for "int", "unsigned int", "long", "unsigned long", "short", "unsigned short" and "bool". */
TAMSEL_EXPORT bool QzTraceTypeIsInt_(const char *type);

/* ---- Output ---- */

/* Opens a log file named by a template and makes it the trace stream; true on success. When the
 * name is that of the library's file already open as the stream, that file is kept. A log file
 * that vanishes (deleted, moved, its folder removed) is opened again under its name: a record
 * traced after it vanished goes to the new file, and while it cannot be opened the trace tries
 * again at most once a second, writing to the old file meanwhile. A failed write (a full disk)
 * loses the records in the stream's buffer; when writing works again one ERROR record tells how
 * many were lost, and the next record starts on a fresh line. NULL, ""
 * and "-" mean the default template. A leading "~/" is the home directory. The template is a
 * printf-style format given eight values in this order: program name (text), process id, year,
 * month, day, hour, minute (numbers) and "qzt" (text); it may use them with flags, width and
 * precision, in that order, or fewer of them, but nothing else: a template with other conversions
 * (or `*`, `n`, positional forms) is refused like a file that cannot be opened.
 * On false, errno says why: the open's own error (ENOENT for a missing folder, EACCES, ...),
 * EINVAL for a refused template, EBUSY when another thread changed the stream meanwhile (that
 * change wins). The first two are also traced as two ERROR diagnostics of the library: "Unable to
 * open the file ..." and "Log file "<name>" not opened: <reason>." with the error's text or the
 * refused conversion and what would be accepted there. Any thread; opens a file. */
TAMSEL_EXPORT bool QzTraceSetLogFile(const char *templ);

/* Makes an open stream the trace stream; NULL switches stream output off. The previous stream is
 * neither flushed nor closed. The library never closes a stream it did not open: once another
 * stream (or NULL, or a log file) has replaced it and a later QzTraceFlush has returned, the
 * library no longer touches it and its owner may close it. */
TAMSEL_EXPORT void QzTraceSetStandardLogStream(FILE *stream);
/* 0 CSV, 1 JSON; any other value makes the stream write nothing. */
TAMSEL_EXPORT void QzTraceSetStreamOutputFormat(uint32_t format);
/* Blocks until every record traced before the call is written and the stream flushed. Must not be
 * called from the trace queue itself. */
TAMSEL_EXPORT void QzTraceFlush(void);

/* ---- Exit, fork and failure signals ----
 * At normal exit (return from main, exit()) the trace writes out what its queue holds and flushes
 * the stream before the C library closes its streams, waiting at most 2 seconds for a stalled
 * sink; records traced after that (by static destructors, by threads still running) are dropped.
 * Across fork() the queue is written out first, and the child gets working queues of its own: it
 * traces and flushes as the parent does, and never writes what the parent had buffered. */

/* Opt-in: on SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, writes out what the trace queue holds
 * and flushes the stream, waiting at most 2 seconds, then restores the handlers that were there
 * before and raises the signal again (so a core dump or a client's own handler still follows).
 * Install it after any handler of your own that it should hand on to. True once installed (later
 * calls only return that); false when the trace queue has no thread of its own.
 * Inside the handler, only async-signal-safe steps are taken: atomic operations, a queue node
 * made at installation handed to the trace queue's thread by compare-and-swap, futex wake and
 * timed wait, clock_gettime, sigaction and raise. The writing itself happens on the trace queue's
 * thread, outside the signal handler; it is skipped when the failing thread is that thread. */
TAMSEL_EXPORT bool QzTraceInstallFailureSignalHandler(void);

/* ---- System log, console log and other sinks ---- */

/* The system-log sink: records are also sent to the system log service (RFC 5424 on /dev/log). */
TAMSEL_EXPORT void QzTraceSetUseBrolt(bool on);
TAMSEL_EXPORT bool QzTraceGetUseBrolt(void);
/* The console-log sink: records are also written to syslog(3), one line each. */
TAMSEL_EXPORT void QzTraceSetUseZqLog(bool on);
TAMSEL_EXPORT bool QzTraceGetUseZqLog(void);
/* Redirects the console function YxLog into the trace (on) or back to its own output (off). */
TAMSEL_EXPORT void QzTraceSetMonitorYxLog(bool on);
/* Print, variable and checkpoint records also feed the metrics-logging framework. */
TAMSEL_EXPORT void QzTraceSetUseFenwarLogging(bool on);
/* Session logging wanted; stored and reported only. */
TAMSEL_EXPORT void QzTraceSetSessionLogging(bool on);
TAMSEL_EXPORT bool QzTraceGetSessionLogging(void);

/* ---- Start-up and configuration ---- */

/* Re-reads the whole configuration (environment, then preferences) and emits the logging-info
 * line. */
TAMSEL_EXPORT void QzTraceReset(void);
/* Emits "ErrorLogLevel=... ProductType=... BuildVersion=... OrlanServices=..." at NOTICE. */
TAMSEL_EXPORT void QzTracePrintLoggingInfo(void);

/* True when the internal-install marker directory exists; computed once per process. */
TAMSEL_EXPORT bool QzTraceIsInternalOSInstalled(void);
/* Writes "QzTraceDebugBreak() called." to standard error and, when trapping on debug breaks is
 * configured, stops the process with a debugger trap. */
TAMSEL_EXPORT void QzTraceDebugBreak(void);

/* ---- Convenience ----
 * QZTRACE(level, module, format, ...) passes the caller's file name and line, and tests the
 * exported globals inline, so a record filtered out by the global level costs a load and a compare
 * when no module levels are configured. */
#define QZTRACE_ENABLED_(level) \
  (gQzTraceModuleFilterEnabled || gQzTraceErrorLogLevel >= (uint32_t)(level))
#define QZTRACE(level, module, ...)                                  \
  do {                                                               \
    if (QZTRACE_ENABLED_(level))                                     \
      QzTracePrint_((uint32_t)(level), (module), __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
#define QZTRACE_VARIABLE(level, module, type, variable) \
  QzTraceVariable_((uint32_t)(level), (module), __FILE__, __LINE__, #variable, type, &(variable), sizeof(variable))
#define QZTRACE_CHECKPOINT(module, ...) QzTraceCheckpoint_((module), __FILE__, __LINE__, __VA_ARGS__)

TAMSEL_EXTERN_C_END

#endif
