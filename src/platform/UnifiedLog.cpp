#include "platform/UnifiedLog.h"
#include "common/TestSeam.h"
#include "platform/CapturedList.h"

#include "platform/ProcessFacts.h"
#include "platform/RedactedFormat.h"
#include "platform/UnifiedLogTesting.h"

#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Field texts are made when the handle is made, so a write only points iovecs at them.
struct QzTraceOSLogHandle {
  const char* subsystem;
  const char* category;
  const char* subsystemField;  // "SUBSYSTEM=...", null when the subsystem is empty
  const char* categoryField;   // "CATEGORY=...", null when the category is empty
};

namespace tamsel::platform {

constinit QzTraceOSLogHandle gDefaultHandle{"", "", nullptr, nullptr};

namespace {

struct StoredHandle : QzTraceOSLogHandle {
  StoredHandle(std::string_view subsystemText, std::string_view categoryText)
      : QzTraceOSLogHandle{},
        subsystem_(subsystemText),
        category_(categoryText),
        subsystemField_("SUBSYSTEM=" + subsystem_),
        categoryField_("CATEGORY=" + category_) {
    subsystem = subsystem_.c_str();
    category = category_.c_str();
    subsystemField = subsystem_.empty() ? nullptr : subsystemField_.c_str();
    categoryField = category_.empty() ? nullptr : categoryField_.c_str();
  }

 private:
  std::string subsystem_, category_, subsystemField_, categoryField_;
};

// Handles are never freed, nor is the list that finds them again.
struct HandleRegistry {
  std::mutex mutex;
  std::vector<StoredHandle*> handles;
};

HandleRegistry* handleRegistry() noexcept {
  static HandleRegistry* registry = new (std::nothrow) HandleRegistry;
  return registry;
}

std::atomic<bool> gDebugEnabled{false};
std::atomic<bool> gPrivateDataEnabled{false};
std::atomic<const char*> gActivity{nullptr};
TestSeam<testing::UnifiedLogCapture, testing::UnifiedLogCapture::kOff> gCaptureMode;


QzTraceOSLogHandle& handleOrDefault(QzTraceOSLogHandle* log) noexcept { return log != nullptr ? *log : gDefaultHandle; }

const char* priorityField(QzTraceOSLogType type) noexcept {
  switch (type) {
    case kQzTraceOSLogTypeError: return "PRIORITY=3";
    case kQzTraceOSLogTypeDebug: return "PRIORITY=7";
    case kQzTraceOSLogTypeDefault: break;
  }
  return "PRIORITY=5";
}
static_assert(LOG_ERR == 3 && LOG_NOTICE == 5 && LOG_DEBUG == 7);

// "SYSLOG_IDENTIFIER=<program name>", made once and kept; null when the name is unknown.
const char* identifierField() noexcept {
  static const std::string* field = []() noexcept -> const std::string* {
    try {
      const std::string name = programName();
      return name.empty() ? nullptr : new std::string("SYSLOG_IDENTIFIER=" + name);
    } catch (...) {
      return nullptr;
    }
  }();
  return field != nullptr ? field->c_str() : nullptr;
}

iovec fieldVector(std::string_view field) noexcept {
  return {const_cast<char*>(field.data()), field.size()};
}

void sendToJournal(const QzTraceOSLogHandle& handle, QzTraceOSLogType type, std::string_view messageField,
                   const char* activity) {
  iovec fields[6];
  int count = 0;
  fields[count++] = fieldVector(messageField);
  fields[count++] = fieldVector(priorityField(type));
  if (const char* identifier = identifierField()) fields[count++] = fieldVector(identifier);
  if (handle.subsystemField != nullptr) fields[count++] = fieldVector(handle.subsystemField);
  if (handle.categoryField != nullptr) fields[count++] = fieldVector(handle.categoryField);
  std::string activityField;
  if (activity != nullptr) {
    activityField = std::string("ACTIVITY=") + activity;
    fields[count++] = fieldVector(activityField);
  }
  // With no journal listening the entry is dropped; a log write has nobody to report to.
  (void)sd_journal_sendv(fields, count);
}

void capture(const QzTraceOSLogHandle& handle, QzTraceOSLogType type, std::string_view text, const char* activity) {
  testing::UnifiedLogEntry entry{type, handle.subsystem, handle.category, std::string(text),
                                 activity != nullptr ? activity : ""};
  capturedList<testing::UnifiedLogEntry>().add(std::move(entry));
}

constexpr std::string_view kMessagePrefix = "MESSAGE=";

}  // namespace

QzTraceOSLogHandle* unifiedLogDefaultHandle() noexcept { return &gDefaultHandle; }

QzTraceOSLogHandle* unifiedLogCreate(const char* subsystem, const char* category) noexcept {
  const std::string_view subsystemText = subsystem != nullptr ? subsystem : "";
  const std::string_view categoryText = category != nullptr ? category : "";
  HandleRegistry* registry = handleRegistry();
  if (registry == nullptr) return &gDefaultHandle;
  try {
    std::lock_guard lock(registry->mutex);
    for (StoredHandle* handle : registry->handles) {
      if (handle->subsystem == subsystemText && handle->category == categoryText) return handle;
    }
    registry->handles.reserve(registry->handles.size() + 1);
    auto* handle = new StoredHandle(subsystemText, categoryText);
    registry->handles.push_back(handle);
    return handle;
  } catch (...) {
    return &gDefaultHandle;
  }
}

bool unifiedLogTypeEnabled(QzTraceOSLogHandle* /*log*/, QzTraceOSLogType type) noexcept {
  switch (type) {
    case kQzTraceOSLogTypeDefault:
    case kQzTraceOSLogTypeError: return true;
    case kQzTraceOSLogTypeDebug: return gDebugEnabled.load(std::memory_order_relaxed);
  }
  return false;
}

void unifiedLogWritev(QzTraceOSLogHandle* log, QzTraceOSLogType type, const char* format, va_list args) noexcept {
  if (format == nullptr || !unifiedLogTypeEnabled(log, type)) return;
  const QzTraceOSLogHandle& handle = handleOrDefault(log);
  try {
    // The text is formatted straight after the field name, so the journal gets it uncopied.
    std::string messageField(kMessagePrefix);
    if (!appendRedacted(messageField, kUnifiedLogMaxTextBytes, format, args,
                        gPrivateDataEnabled.load(std::memory_order_relaxed))) {
      return;
    }
    const char* activity = gActivity.load(std::memory_order_acquire);
    const testing::UnifiedLogCapture mode = gCaptureMode.load();
    if (mode != testing::UnifiedLogCapture::kInsteadOfJournal) sendToJournal(handle, type, messageField, activity);
    if (mode != testing::UnifiedLogCapture::kOff) {
      capture(handle, type, std::string_view(messageField).substr(kMessagePrefix.size()), activity);
    }
  } catch (...) {
    // Out of memory: the entry is dropped.
  }
}

void unifiedLogWrite(QzTraceOSLogHandle* log, QzTraceOSLogType type, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  unifiedLogWritev(log, type, format, args);
  va_end(args);
}

void unifiedLogActivity(const char* label) noexcept { gActivity.store(label, std::memory_order_release); }

}  // namespace tamsel::platform

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setUnifiedLogCapture(UnifiedLogCapture mode) {
  if (mode != UnifiedLogCapture::kOff) platform::capturedList<UnifiedLogEntry>().clear();
  platform::gCaptureMode.store(mode);
}

std::vector<UnifiedLogEntry> takeUnifiedLogEntries() {
  return platform::capturedList<UnifiedLogEntry>().take();
}

void setUnifiedLogDebugEnabled(bool enabled) { platform::gDebugEnabled.store(enabled, std::memory_order_relaxed); }

void setUnifiedLogPrivateDataEnabled(bool enabled) {
  platform::gPrivateDataEnabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING

extern "C" {

bool QzTraceOSLogTypeEnabled(QzTraceOSLogHandle* log, QzTraceOSLogType type) {
  return tamsel::platform::unifiedLogTypeEnabled(log, type);
}

void QzTraceOSLogWrite(QzTraceOSLogHandle* log, QzTraceOSLogType type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  tamsel::platform::unifiedLogWritev(log, type, format, args);
  va_end(args);
}

void QzTraceOSLogWritev(QzTraceOSLogHandle* log, QzTraceOSLogType type, const char* format, va_list args) {
  tamsel::platform::unifiedLogWritev(log, type, format, args);
}

}  // extern "C"
