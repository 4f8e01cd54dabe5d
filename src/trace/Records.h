// The records handed from a caller's thread to the trace queue. Names are referenced, not copied:
// callers pass strings that live for the whole process.
#ifndef TAMSEL_TRACE_RECORDS_H
#define TAMSEL_TRACE_RECORDS_H

#include "trace/RecordTime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tamsel::trace {

// What a print record holds besides its message.
struct PrintHeader {
  const char* module;
  RecordTime time;
  uint32_t level;
  const char* file;  // may be null
  int32_t line;
};

// A print record as the sinks take it; the message lives as long as the call that writes it.
struct PrintRecord : PrintHeader {
  std::string_view message;
};

struct VariableRecord {
  const char* module;
  const char* type;
  std::unique_ptr<unsigned char[]> value;  // copy of `size` bytes
  std::size_t size;
  RecordTime time;
  uint32_t level;
  const char* name;
  const char* file;
  int32_t line;
};

struct CheckpointRecord {
  const char* module;
  RecordTime time;
  std::string message;
  const char* file;
  int32_t line;
};

// Trace-queue side: writes a record to every enabled sink, in order: console log, trace stream,
// system log.
void writeRecord(const PrintRecord& record);
void writeRecord(const VariableRecord& record);
void writeRecord(const CheckpointRecord& record);

// Level on the syslog severity scale (0 emergency to 7 debug) for the console and system logs.
constexpr uint32_t sinkLevel(uint32_t traceLevel) noexcept {
  if (traceLevel <= 4) return traceLevel;
  if (traceLevel <= 7) return traceLevel - 1;
  return 7;
}

// A copy of a module name, lower-cased byte by byte.
std::string lowerCased(const char* module);

}  // namespace tamsel::trace

#endif
