// Splits the bytes of a trace stream into records: a record is a line that begins like one and
// every following line that does not. Reads a descriptor in large blocks; the record handed out
// points into the stream's buffer and stays valid until the next call.
#ifndef TAMSEL_TOOLS_LOG_RECORDSTREAM_H
#define TAMSEL_TOOLS_LOG_RECORDSTREAM_H

#include "TraceRecord.h"

#include <cstddef>
#include <string>

namespace tamsel::log {

class RecordStream {
 public:
  // Reads `fd` (not owned); `source` names it in records.
  RecordStream(int fd, std::string source);

  // The next record, or false when the bytes read so far hold no complete one. A record is
  // complete once the line after it begins a record, or at the end of the input; at the end of
  // the input a last line without its newline is a record too.
  bool next(TraceRecord& record);

  // A followed file can grow: its end is no end of the last record, only releasePending is.
  void setFollowing(bool following) { following_ = following; }
  // True once a read gave the end of the input (a followed file can grow again: see resume).
  bool atEnd() const { return ended_; }
  // Reads on after the end: a followed file grew.
  void resume() { ended_ = false; }
  // The bytes held back (an unfinished record) are handed out as a record by the next call even
  // if no line follows them yet: a writer that stops for a while has finished its record.
  void releasePending() { release_ = true; }
  // Goes on with another descriptor (a recreated file): whatever is held back is handed out first.
  void switchTo(int fd);
  bool hasPending() const { return begin_ < buffer_.size(); }

  // For the tests and the fuzz target: splits a whole text held in memory.
  static RecordStream ofText(std::string text, std::string source);

 private:
  bool fill();
  // The end of the record that begins at begin_, or npos when more bytes are needed; `lines`
  // is set to the number of lines it spans.
  std::size_t recordEnd(uint64_t& lines) const;
  // The bytes read so far end the record being read.
  bool endsRecord() const { return release_ || (ended_ && !following_); }

  int fd_;
  std::string source_;
  std::string buffer_;
  std::size_t begin_ = 0;
  uint64_t lineNumber_ = 1;
  bool ended_ = false;
  bool release_ = false;
  bool following_ = false;
};

}  // namespace tamsel::log

#endif
