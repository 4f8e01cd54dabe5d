// Fenwar, the platform's metrics-logging framework, as the library sees it: functions that a
// process may provide by linking or preloading an implementation. The library refers to them
// weakly, so it loads without one; an absent function has the address null and must not be
// called.
//
// An implementation of Fenwar (the recording fake of the tests) defines TAMSEL_FENWAR_DEFINITIONS
// before including this header, so its definitions are strong and exported.
#ifndef TAMSEL_TRACE_FENWAR_H
#define TAMSEL_TRACE_FENWAR_H

#include <cstdint>

#ifdef TAMSEL_FENWAR_DEFINITIONS
#define TAMSEL_FENWAR_LINKAGE __attribute__((visibility("default")))
#else
// Default visibility: a hidden undefined weak reference would be bound to null at link time.
#define TAMSEL_FENWAR_LINKAGE __attribute__((weak, visibility("default")))
#endif

extern "C" {

// Guards: whether that kind of output is wanted. The bridge asks them with a null context.
TAMSEL_FENWAR_LINKAGE bool FenwarShouldLog(const void* context);
TAMSEL_FENWAR_LINKAGE bool FenwarShouldLogCheckpoints(const void* context);
TAMSEL_FENWAR_LINKAGE bool FenwarShouldLogCallMetric(const void* context);

// Operations. Texts are NUL-terminated UTF-8 or null, valid for the call only.
TAMSEL_FENWAR_LINKAGE bool FenwarLog(const void* context, const char* category, const char* source,
                                     const char* format, ...) __attribute__((format(printf, 4, 5)));
TAMSEL_FENWAR_LINKAGE bool FenwarNoteCheckpoint(const void* context, const char* category, const char* format,
                                                ...) __attribute__((format(printf, 3, 4)));
TAMSEL_FENWAR_LINKAGE bool FenwarAddCallMetric_Int(const void* context, const char* category, const char* name,
                                                   int32_t value);
TAMSEL_FENWAR_LINKAGE bool FenwarAddCallMetric_Double(const void* context, const char* category,
                                                      const char* name, double value);
TAMSEL_FENWAR_LINKAGE bool FenwarAddLogFile(void* first, void* second, void* third, void* fourth);
TAMSEL_FENWAR_LINKAGE bool FenwarAction(void* first, void* second, int32_t number);
TAMSEL_FENWAR_LINKAGE bool FenwarBeginSession(const void* context, void* value, int32_t flag);
TAMSEL_FENWAR_LINKAGE bool FenwarEndSession(const void* context, void* value);

}  // extern "C"

#undef TAMSEL_FENWAR_LINKAGE

#endif
