// The trace stream as the trace queue uses it.
#ifndef TAMSEL_TRACE_STREAMOUTPUT_H
#define TAMSEL_TRACE_STREAMOUTPUT_H

#include "trace/RecordTime.h"
#include "trace/TraceState.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tamsel::trace {

inline constexpr uint32_t kStreamFormatCsv = 0;
inline constexpr uint32_t kStreamFormatJson = 1;

// Trace queue only. When a stream is set: runs the log-file check for a record traced at `traced`,
// builds the record's line for the current output format with `build(format, line)` (which
// leaves the line empty for a format it does not write) and writes it whole, then schedules the
// delayed flush.
template <class Build>
void writeToStream(const RecordTime& traced, Build&& build);

// Internal steps of the stream path.
void QzTraceCheckLogFile_(const RecordTime& traced);
void QzTraceScheduleFlush();
void writeStreamLine(const std::string& line);

// Trace queue only: lets go of the stream that a run of records held (see writeStreamLine).
void settleStream() noexcept;

// Trace queue only: flushes the current stream (write failures are counted as for records).
void flushCurrentStream() noexcept;
// Trace queue only: the library's own file is about to be closed; closes it and frees the buffer
// it wrote through (null: the C library's), unless stream output has ended for good (exit), in
// which case both are left to the C library, which writes the file out through that buffer.
void closeLibraryFile(FILE* file, std::unique_ptr<char[]> buffer) noexcept;

// The handlers that must stop the trace queue's stream operations (exit, fork). Any thread.
using Deadline = std::chrono::steady_clock::time_point;
// Makes the queue wait before its next stream operation; returns once none is in progress, or at
// the deadline when one still is (a stalled sink). Release it with releaseStream either way.
void holdStream(Deadline deadline) noexcept;
void releaseStream() noexcept;
// Ends stream output for good: no stream operation starts afterwards. True once none is in
// progress; false when one still is at the deadline.
bool endStreamOutput(Deadline deadline) noexcept;
bool streamOutputHasEnded() noexcept;
// Child of a fork: no thread of the parent is inside a stream operation here.
void resetStreamGateInChild() noexcept;

template <class Build>
void writeToStream(const RecordTime& traced, Build&& build) {
  Settings& current = settings();
  if (current.fileStream.load(std::memory_order_acquire) == nullptr) return;
  QzTraceCheckLogFile_(traced);
  // Reused: a line grown once keeps its room for the next record. Only the queue's token holder
  // builds lines, and records may be written while statics are torn down.
  static std::string& line = *new std::string;
  line.clear();
  build(current.streamOutputFormat.load(std::memory_order_relaxed), line);
  writeStreamLine(line);
  QzTraceScheduleFlush();
}

}  // namespace tamsel::trace

#endif
