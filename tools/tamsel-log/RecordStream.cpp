/*
 * Keeps unread bytes in one buffer and hands out records as views into it. next() asks recordEnd()
 * where the record at begin_ ends, parses that stretch and moves begin_ past it; while the end is
 * unknown it calls fill() for another block. fill() shifts and may reallocate the buffer, which is
 * why views from an earlier record end with the next call.
 */
#include "RecordStream.h"

#include "LineParser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace tamsel::log {
namespace {

constexpr std::size_t kReadSize = 1 << 20;

}  // namespace

RecordStream::RecordStream(int fd, std::string source) : fd_(fd), source_(std::move(source)) {}

RecordStream RecordStream::ofText(std::string text, std::string source) {
  RecordStream stream(-1, std::move(source));
  stream.buffer_ = std::move(text);
  // Already at the end, so next() never tries to read and the last line counts as complete.
  stream.ended_ = true;
  return stream;
}

bool RecordStream::fill() {
  if (fd_ < 0) {
    ended_ = true;
    return false;
  }
  // Bytes handed out already go first, so the buffer holds one record and a block at most.
  if (begin_ > 0) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadSize);
  ssize_t got = 0;
  do {
    got = ::read(fd_, buffer_.data() + old, kReadSize);
  } while (got < 0 && errno == EINTR);
  buffer_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got <= 0) ended_ = true;  // a read error ends the input like its end
  return got > 0;
}

std::size_t RecordStream::recordEnd(uint64_t& lines) const {
  const std::string_view bytes(buffer_);
  std::size_t lineEnd = bytes.find('\n', begin_);
  lines = 1;
  for (; lineEnd != std::string_view::npos; ++lines) {
    const std::size_t next = lineEnd + 1;
    const std::size_t nextEnd = bytes.find('\n', next);
    if (nextEnd == std::string_view::npos) {
      // The next line is not complete: it decides only once it is, or at the end.
      if (next == bytes.size()) return endsRecord() ? lineEnd : std::string_view::npos;
      if (beginsRecord(bytes.substr(next))) return lineEnd;
      return endsRecord() ? bytes.size() : std::string_view::npos;
    }
    // A following line that begins no record is taken in: a record line, one continuation and a
    // new record line give lines = 2.
    if (beginsRecord(bytes.substr(next, nextEnd - next))) return lineEnd;
    lineEnd = nextEnd;
  }
  return endsRecord() && begin_ < bytes.size() ? bytes.size() : std::string_view::npos;
}

bool RecordStream::next(TraceRecord& record) {
  while (true) {
    if (begin_ < buffer_.size()) {
      uint64_t lines = 0;
      const std::size_t end = recordEnd(lines);
      if (end != std::string_view::npos) {
        const std::string_view text = std::string_view(buffer_).substr(begin_, end - begin_);
        parseRecord(text, record);
        record.source = source_;
        record.lineNumber = lineNumber_;
        lineNumber_ += lines;
        // end is a newline to step over, or the buffer's size if the last line has none; then
        // begin_ must not pass it.
        begin_ = std::min(end + 1, buffer_.size());
        return true;
      }
    }
    // A release ends here, once the held bytes are out; bytes read later wait for a following line
    // again.
    release_ = false;
    if (ended_) return false;
    fill();
  }
}

void RecordStream::switchTo(int fd) {
  fd_ = fd;
  ended_ = false;
}

}  // namespace tamsel::log
