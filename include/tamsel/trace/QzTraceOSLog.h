/* The platform's unified log, as the trace uses it. Compiles as C and as C++.
 *
 * A handle names where entries go: the process-wide default handle, or a handle made for a
 * subsystem and a category (gQzTraceOSLog, declared in QzTrace.h, is the one the library's own
 * diagnostics use). Handles live for the whole process and are never freed.
 *
 * On Linux an entry is a record of the systemd journal: MESSAGE (the formatted text), PRIORITY
 * (3 error, 5 default, 7 debug), SYSLOG_IDENTIFIER (the program's name), and SUBSYSTEM and
 * CATEGORY for a handle that has them. With no journal running, entries are dropped.
 *
 * Every function may be called from any thread, concurrently. None blocks beyond one datagram
 * send, none throws, and an entry uses bounded memory: texts beyond 16 KiB are cut there.
 */
#ifndef TAMSEL_TRACE_QZTRACEOSLOG_H
#define TAMSEL_TRACE_QZTRACEOSLOG_H

#include <tamsel/common/Export.h>

#include <stdarg.h>
#include <stdbool.h>

TAMSEL_EXTERN_C_BEGIN

typedef struct QzTraceOSLogHandle QzTraceOSLogHandle;

typedef enum QzTraceOSLogType {
  kQzTraceOSLogTypeDefault = 0,
  kQzTraceOSLogTypeDebug = 1,
  kQzTraceOSLogTypeError = 2
} QzTraceOSLogType;

/* True when entries of the type are kept for the handle: default and error always, debug only
 * where debug entries have been switched on. A null handle means the default handle; a type
 * outside the enumeration is never enabled. Costs a load and a compare. */
TAMSEL_EXPORT bool QzTraceOSLogTypeEnabled(QzTraceOSLogHandle *log, QzTraceOSLogType type);

/* Writes one entry if the type is enabled. The format has printf semantics in the POSIX locale,
 * with one difference: each string argument (%s, %ls) is written as "<private>", since entries
 * may be read by other users of the machine. A format printf leaves undefined (an unknown
 * conversion, a length modifier the conversion does not take, numbered and unnumbered arguments
 * mixed), one with %n, or one whose formatting fails, writes nothing. A null handle means the
 * default handle; a null format writes nothing. */
TAMSEL_EXPORT void QzTraceOSLogWrite(QzTraceOSLogHandle *log, QzTraceOSLogType type, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
TAMSEL_EXPORT void QzTraceOSLogWritev(QzTraceOSLogHandle *log, QzTraceOSLogType type, const char *format,
                                      va_list args) __attribute__((format(printf, 3, 0)));

TAMSEL_EXTERN_C_END

#endif
