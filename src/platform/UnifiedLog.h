// The unified log inside the library. The exported C functions of tamsel/trace/QzTraceOSLog.h
// are thin wrappers of these; the rules (enabling, privacy, formatting, limits) are stated there.
//
// Functions marked TAMSEL_EXPORT are reached by the project's tests and tools; this header is
// not installed. Any thread; nothing throws.
#ifndef TAMSEL_PLATFORM_UNIFIEDLOG_H
#define TAMSEL_PLATFORM_UNIFIEDLOG_H

#include <tamsel/common/Export.h>
#include <tamsel/trace/QzTraceOSLog.h>

#include <cstdarg>
#include <cstddef>

namespace tamsel::platform {

// The longest text an entry carries; longer texts are cut at this many bytes.
inline constexpr std::size_t kUnifiedLogMaxTextBytes = 16 * 1024;

// The process-wide default handle: no subsystem, no category. Constant-initialised, so its
// address can initialise other variables before any code runs.
extern QzTraceOSLogHandle gDefaultHandle;
TAMSEL_EXPORT QzTraceOSLogHandle* unifiedLogDefaultHandle() noexcept;

// A handle for the pair; the same pair gives the same handle. Null texts count as empty. Handles
// are never freed. Should memory run out, the default handle is returned.
TAMSEL_EXPORT QzTraceOSLogHandle* unifiedLogCreate(const char* subsystem, const char* category) noexcept;

bool unifiedLogTypeEnabled(QzTraceOSLogHandle* log, QzTraceOSLogType type) noexcept;

void unifiedLogWrite(QzTraceOSLogHandle* log, QzTraceOSLogType type, const char* format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
void unifiedLogWritev(QzTraceOSLogHandle* log, QzTraceOSLogType type, const char* format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));

// Leaves an activity breadcrumb: the label is carried, as the ACTIVITY field, by every entry
// written after it until the next breadcrumb. The label must live for the whole process (a
// string constant); a null label ends the activity.
TAMSEL_EXPORT void unifiedLogActivity(const char* label) noexcept;

}  // namespace tamsel::platform

#endif
