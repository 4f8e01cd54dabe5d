/* The console function: printf-style console messages with a replaceable output function.
 * Compiles as C and as C++.
 *
 * By default a message is written to standard error as one line. A program (or the trace, see
 * QzTraceSetMonitorYxLog) may install an output function of its own to receive every message
 * instead.
 */
#ifndef TAMSEL_TRACE_YXLOG_H
#define TAMSEL_TRACE_YXLOG_H

#include <tamsel/common/Export.h>

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

TAMSEL_EXTERN_C_BEGIN

/* Receives one formatted message: `length` bytes at `bytes`, followed by a NUL that `length`
 * does not count; the bytes are valid during the call only. `banner` is true when the output
 * should put the usual header (time, program name, process id) before the text where a person
 * reads it; YxLog always passes true. Called on the thread that called YxLog, possibly on
 * several threads at once; it must not call YxLog itself. */
typedef void (*YxLogOutputFunction)(const char *bytes, uint32_t length, bool banner);

/* Formats the message (printf, POSIX locale: the decimal point is always ".") and hands it,
 * unchanged (no newline is added or removed), to the current output function. A null format, a
 * format that fails or no memory for the text drops the message. Any thread. */
TAMSEL_EXPORT void YxLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
TAMSEL_EXPORT void YxLogv(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

/* Installs the output function for the messages that start after the call and returns the one it
 * replaces. NULL installs the default output: one write to standard error of the header
 * ("YYYY-MM-DD HH:MM:SS.uuuuuu program[pid] ", local time, when `banner`), the bytes, and a
 * newline unless they end with one. Any thread; a message already being written may still reach
 * the function replaced. */
TAMSEL_EXPORT YxLogOutputFunction YxLogSetOutputFunction(YxLogOutputFunction output);
/* The output function now installed; never NULL (the default output has an address too). */
TAMSEL_EXPORT YxLogOutputFunction YxLogGetOutputFunction(void);

TAMSEL_EXTERN_C_END

#endif
