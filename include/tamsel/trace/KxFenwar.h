/* Bridge to the platform's metrics-logging framework, Fenwar. Compiles as C and as C++.
 *
 * Each function first asks Fenwar's guard for its kind of output (with a null context) and calls
 * the operation only when the guard says yes. The result is false when the guard says no, and
 * otherwise the operation's own answer. Where Fenwar is not present in the process (nothing
 * linked or preloaded defines it), every guard counts as no: every function returns false and
 * does nothing.
 *
 * Threads: the bridge keeps no state; every function may be called from any thread at once and
 * runs on the calling thread. Cost: the guard's call, plus, when it says yes, a copy of each text
 * argument and the operation's call. The functions never block on their own; Fenwar may.
 *
 * Texts are NUL-terminated UTF-8. Where a function copies its texts, Fenwar receives a private
 * copy of each one that is present, released when the call returns, so it never keeps a pointer
 * into the caller's memory; a NULL text is handed on as NULL, never as an empty text. Contexts and
 * opaque values are not interpreted; they are handed on unchanged.
 *
 * Nothing throws out of these functions: a copy that cannot be allocated makes the call return
 * false without calling Fenwar.
 */
#ifndef TAMSEL_TRACE_KXFENWAR_H
#define TAMSEL_TRACE_KXFENWAR_H

#include <tamsel/common/Export.h>

#include <stdbool.h>
#include <stdint.h>

TAMSEL_EXTERN_C_BEGIN

/* Fenwar's log guard, asked with the caller's context unchanged; its answer. No guard of its own. */
TAMSEL_EXPORT bool KxFenwarShouldLog(const void *context);

/* A log entry: the message is passed as the argument of a fixed "%s" format, never used as a
 * format itself, so percent signs in it reach Fenwar unchanged. Texts copied. Guard: log. */
TAMSEL_EXPORT bool KxFenwarLog(const void *context, const char *category, const char *source,
                               const char *message);

/* A checkpoint; the message is passed as KxFenwarLog passes it. Texts copied. Guard: checkpoints. */
TAMSEL_EXPORT bool KxFenwarNoteCheckpoint(const void *context, const char *category, const char *message);

/* A named call metric. Texts copied. Guard: call metrics. */
TAMSEL_EXPORT bool KxFenwarAddCallMetric_Int(const void *context, const char *category, const char *name,
                                             int32_t value);
TAMSEL_EXPORT bool KxFenwarAddCallMetric_Double(const void *context, const char *category, const char *name,
                                                double value);

/* Hands four opaque values to Fenwar's log-file operation unchanged. Guard: log. */
TAMSEL_EXPORT bool KxFenwarAddLogFile(void *first, void *second, void *third, void *fourth);

/* Snapshots are not supported: returns false and calls nothing. */
TAMSEL_EXPORT bool KxFenwarPerformSnapshot(void);

/* Hands two opaque values and a number to Fenwar's action operation unchanged. Guard: log. */
TAMSEL_EXPORT bool KxFenwarAction(void *first, void *second, int32_t number);

/* Begins a Fenwar session for the value, with a null context and the flag sign-extended to 32
 * bits (-1 arrives as -1). Guard: log. */
TAMSEL_EXPORT bool KxFenwarBegin(void *value, int8_t flag);

/* Ends the value's Fenwar session, with a null context. Guard: log. */
TAMSEL_EXPORT bool KxFenwarEnd(void *value);

TAMSEL_EXTERN_C_END

#endif
