// The trace stream as the trace queue uses it.
#ifndef TAMSEL_TRACE_STREAMOUTPUT_H
#define TAMSEL_TRACE_STREAMOUTPUT_H

#include <cstdint>
#include <string>

namespace tamsel::trace {

inline constexpr uint32_t kStreamFormatCsv = 0;
inline constexpr uint32_t kStreamFormatJson = 1;

// Trace queue only. When a stream is set: runs the log-file check, builds the record's line for the
// current output format with `build(format, line)` (which leaves the line empty for a format it
// does not write) and writes it whole, then schedules the delayed flush.
template <class Build>
void writeToStream(Build&& build);

// Internal steps of the stream path.
void QzTraceCheckLogFile_();
void QzTraceScheduleFlush();
void writeStreamLine(const std::string& line);
bool streamIsSet() noexcept;
uint32_t streamFormat() noexcept;

template <class Build>
void writeToStream(Build&& build) {
  if (!streamIsSet()) return;
  QzTraceCheckLogFile_();
  // Reused: a line grown once keeps its room for the next record.
  thread_local std::string line;
  line.clear();
  build(streamFormat(), line);
  writeStreamLine(line);
  QzTraceScheduleFlush();
}

}  // namespace tamsel::trace

#endif
