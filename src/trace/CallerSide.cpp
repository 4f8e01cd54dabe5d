// The caller's side of the trace: time, filter, format and copy on the calling thread, then hand
// the record to the trace queue. No input or output happens here.
#include "common/PosixFormat.h"
#include "trace/LineBuilder.h"
#include "trace/ModuleFilter.h"
#include "trace/QueueBudget.h"
#include "trace/QueuedPrint.h"
#include "trace/RecordBlocks.h"
#include "trace/Records.h"
#include "trace/TraceState.h"
#include "trace/ValueText.h"

#include <tamsel/trace/KxFenwar.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

using namespace tamsel::trace;

namespace {

bool fenwarLoggingOn() noexcept { return settings().useFenwarLogging.load(std::memory_order_relaxed); }

// "%02d:%02d:%02d.%06d %s" of the record's local time and its message, for the metrics bridge.
std::string timedText(const RecordTime& time, std::string_view message) {
  std::string text;
  LineBuilder(text).clock(clockText(time)).text(" ").text(message);
  return text;
}

void destroy(VariableRecord* record) noexcept { delete record; }
void destroy(CheckpointRecord* record) noexcept { delete record; }

// What a queued record holds, its queue node included, for the trace queue's memory cap.
constexpr std::size_t kQueueNodeBytes = 64;
std::size_t heldBytes(const VariableRecord& record) noexcept { return sizeof record + record.size + kQueueNodeBytes; }
std::size_t heldBytes(const CheckpointRecord& record) noexcept {
  return sizeof record + record.message.capacity() + kQueueNodeBytes;
}

// Hands the record to the trace queue, which writes and frees it. The closure holds a plain
// pointer, small enough for std::function to keep without an allocation of its own.
template <class Record>
void submit(Record* record) {
  tamsel::SerialQueue* queue = dispatchQueue();
  const std::size_t bytes = heldBytes(*record);
  if (queue == nullptr || !admitRecord(bytes)) {
    destroy(record);
    return;
  }
  const bool accepted = queue->tryAsync([record] {
    const std::size_t written = heldBytes(*record);
    try {
      writeRecord(*record);
    } catch (...) {
      // Out of memory on the trace queue: the record is dropped; a variable's text that cannot
      // be built is also a debug break.
      if constexpr (std::is_same_v<Record, VariableRecord>) QzTraceDebugBreak();
    }
    destroy(record);
    recordWritten(written);
  });
  // Not accepted (out of memory): the closure is gone and nothing else owns the record.
  if (!accepted) {
    destroy(record);
    recordRefused(bytes);
  }
}

// Whether a record of this level and module is traced against the global level (or the one the
// library's own diagnostics are judged by): the test every entry point makes first. Lock-free,
// allocation-free, and it reads no clock.
bool passesFilter(uint32_t level, const char* module, uint32_t global) noexcept {
  if (!moduleFilterEnabled()) return global >= level;
  return effectiveLevel(module, global) >= level;
}

enum class Judged { ByGlobalLevel, AsDiagnostic };

uint32_t thresholdFor(Judged judged) noexcept {
  return judged == Judged::AsDiagnostic ? diagnosticLevel() : globalLevel();
}

// A call formatted at once: for the bridge, which takes its text at the call, or for a format
// that asks for what only the C library formats.
[[gnu::noinline]] __attribute__((format(printf, 2, 0))) void printFormatted(const PrintHeader& header, const char* format,
                                                                         va_list args) {
  QueuedPrint* record = formattedPrint(header, format, args);
  if (record == nullptr) return;
  if (fenwarLoggingOn()) {
    try {
      const std::string text = timedText(header.time, formattedMessage(*record));
      KxFenwarLog(nullptr, lowerCased(header.module).c_str(), kTraceModule, text.c_str());
    } catch (...) {
    }
  }
  submitPrint(record);
}

// A call that passed the filter, the trace started.
__attribute__((format(printf, 5, 0))) void printPassed(uint32_t level, const char* module, const char* file,
                                                       int32_t line, const char* format, va_list args) {
  prepareRecordSpace();
  const PrintHeader header{module, readWallClock(), level, file, line};
  if (format == nullptr) return;  // nothing to format: dropped, as a failed format is
  // Without the bridge nobody needs the text at the call: the call is captured and formatted on
  // the trace queue.
  if (!fenwarLoggingOn()) {
    const CapturedPrint captured = capturedPrint(header, format, args);
    if (captured.taken) {
      if (captured.record != nullptr) submitPrint(captured.record);
      return;
    }
  }
  printFormatted(header, format, args);
}

__attribute__((format(printf, 6, 0))) void printv(Judged judged, uint32_t level, const char* module, const char* file,
                                                  int32_t line, const char* format, va_list args) {
  if (module == nullptr) return;
  ensureStarted();
  if (passesFilter(level, module, thresholdFor(judged))) printPassed(level, module, file, line, format, args);
}

}  // namespace

extern "C" void QzTracePrintv_(uint32_t level, const char* module, const char* file, int32_t line,
                               const char* format, va_list args) {
  printv(Judged::ByGlobalLevel, level, module, file, line, format, args);
}

extern "C" void QzTracePrint_(uint32_t level, const char* module, const char* file, int32_t line,
                              const char* format, ...) {
  // The filter first, before the argument list is set up: most calls end here, after one test of
  // the global level and one of the filter switch. Before start-up the filter is applied once the
  // levels are read.
  const uint32_t global = globalLevel();
  const bool started = global != kQzTraceLevelUninit;
  if (level > global && started && !moduleFilterEnabled()) return;
  if (module == nullptr || (started && !passesFilter(level, module, global))) return;
  va_list args;
  va_start(args, format);
  if (started) {
    printPassed(level, module, file, line, format, args);
  } else {
    printv(Judged::ByGlobalLevel, level, module, file, line, format, args);
  }
  va_end(args);
}

extern "C" bool QzTraceTypeIsInt_(const char* type) {
  if (type == nullptr) return false;
  const std::string_view t(type);
  return t == "int" || t == "unsigned int" || t == "long" || t == "unsigned long" || t == "short" ||
         t == "unsigned short" || t == "bool";
}

namespace {

// The value of an integer-like variable as the metrics bridge takes it: longs cut to their low
// 32 bits, shorts extended by their signedness, bools as their byte.
int32_t metricInt(std::string_view type, const unsigned char* bytes) {
  auto read = [bytes](auto value) {
    std::memcpy(&value, bytes, sizeof value);
    return value;
  };
  if (type == "int") return read(int32_t{});
  if (type == "unsigned int") return static_cast<int32_t>(read(uint32_t{}));
  if (type == "long" || type == "unsigned long") return static_cast<int32_t>(static_cast<uint32_t>(read(uint64_t{})));
  if (type == "short") return read(int16_t{});
  if (type == "unsigned short") return read(uint16_t{});
  return read(uint8_t{});  // "bool"
}

// What an integer-like, float or double variable gives the metrics bridge, read from the
// record's copy before the record is handed to the trace queue.
struct VariableMetric {
  std::string name;  // "%s.%s" of the lower-cased module and the variable name
  bool isInt;
  int32_t intValue;
  double doubleValue;
};

std::optional<VariableMetric> variableMetric(const VariableRecord& record) {
  const std::string_view type(record.type == nullptr ? "" : record.type);
  const bool isInt = QzTraceTypeIsInt_(record.type);
  if (!isInt && type != "float" && type != "double") return std::nullopt;
  VariableMetric metric{lowerCased(record.module) + "." + (record.name == nullptr ? "" : record.name), isInt, 0, 0};
  if (isInt) {
    metric.intValue = metricInt(type, record.value.get());
  } else if (type == "float") {
    float f = 0;
    std::memcpy(&f, record.value.get(), sizeof f);
    metric.doubleValue = static_cast<double>(f);
  } else {
    std::memcpy(&metric.doubleValue, record.value.get(), sizeof metric.doubleValue);
  }
  return metric;
}

void sendVariableMetric(const VariableMetric& metric) {
  if (metric.isInt) {
    KxFenwarAddCallMetric_Int(nullptr, kTraceModule, metric.name.c_str(), metric.intValue);
  } else {
    KxFenwarAddCallMetric_Double(nullptr, kTraceModule, metric.name.c_str(), metric.doubleValue);
  }
}

}  // namespace

namespace {

void traceVariable(Judged judged, uint32_t level, const char* module, const char* file, int32_t line,
                   const char* name, const char* type, const void* value, size_t size) {
  if (module == nullptr) return;
  ensureStarted();
  if (!passesFilter(level, module, thresholdFor(judged))) return;
  const RecordTime time = readWallClock();
  std::unique_ptr<VariableRecord> record;
  try {
    // The copy is at least the type's width, zero-filled, so reading it at that width stays
    // inside the copy even when the caller passed fewer bytes.
    const std::size_t copySize = std::max(size, typeWidth(type));
    record = std::make_unique<VariableRecord>(VariableRecord{module, type, std::make_unique<unsigned char[]>(copySize),
                                                             size, time, level, name, file, line});
  } catch (...) {
    QzTraceDebugBreak();
    return;
  }
  if (size != 0 && value != nullptr) std::memcpy(record->value.get(), value, size);
  // The record goes to the queue first, then to the bridge; once submitted it belongs to the
  // queue, so the metric is read from it before.
  std::optional<VariableMetric> metric;
  try {
    if (fenwarLoggingOn()) metric = variableMetric(*record);
  } catch (...) {
  }
  try {
    submit(record.release());
    if (metric) sendVariableMetric(*metric);
  } catch (...) {
  }
}

}  // namespace

extern "C" void QzTraceVariable_(uint32_t level, const char* module, const char* file, int32_t line,
                                 const char* name, const char* type, const void* value, size_t size) {
  traceVariable(Judged::ByGlobalLevel, level, module, file, line, name, type, value, size);
}

namespace tamsel::trace {

void diagnosticPrintv(uint32_t level, const char* file, int32_t line, const char* format, va_list args) {
  printv(Judged::AsDiagnostic, level, kTraceModule, file, line, format, args);
}

void diagnosticVariable(uint32_t level, const char* file, int32_t line, const char* name, const char* type,
                        const void* value, std::size_t size) {
  traceVariable(Judged::AsDiagnostic, level, kTraceModule, file, line, name, type, value, size);
}

}  // namespace tamsel::trace

extern "C" void QzTraceCheckpoint_(const char* module, const char* file, int32_t line, const char* format, ...) {
  if (module == nullptr) return;
  try {
    const RecordTime time = readWallClock();
    ensureStarted();
    auto record = std::make_unique<CheckpointRecord>(CheckpointRecord{module, time, {}, file, line});
    va_list args;
    va_start(args, format);
    const bool formatted = tamsel::formatPosix(record->message, format, args);
    va_end(args);
    if (!formatted) return;
    if (fenwarLoggingOn()) {
      KxFenwarNoteCheckpoint(nullptr, lowerCased(module).c_str(), timedText(time, record->message).c_str());
    }
    submit(record.release());
  } catch (...) {
  }
}
