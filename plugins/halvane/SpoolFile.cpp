/*
 * Writes one session's file and keeps the upload position beside it. A file is created under a
 * temporary name, locked, renamed to active, appended to, and finally synced, closed and renamed
 * to finished. The lock lives as long as the descriptor and tells other scans that the writer is
 * alive. The free functions serve recovery and upload: they cut an incomplete last line and read
 * or replace the acknowledged offset.
 */
#include "SpoolFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

namespace halvane {
namespace {

// Goes on after short writes and interrupts. On false, part of the data may already be in the
// file, and the caller has to deal with it.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

std::unique_ptr<SpoolFile> SpoolFile::create(const std::string& directory, const std::string& baseName) {
  // Locked under a name no scan looks at, then renamed: another process never sees an unlocked
  // .active file of a live session.
  const std::string fresh = directory + "/" + baseName + ".new";
  const std::string path = directory + "/" + baseName + std::string(kActiveSuffix);
  // O_EXCL refuses a name already in use. O_APPEND matters after append cuts a failed write: the
  // next write lands at the new end instead of leaving a hole.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.c_str(), path.c_str()) != 0) {
    ::close(fd);
    ::unlink(fresh.c_str());
    return nullptr;
  }
  syncDirectory(directory);
  return std::unique_ptr<SpoolFile>(new SpoolFile(fd, directory, baseName));
}

SpoolFile::SpoolFile(int fd, std::string directory, std::string baseName)
    : fd_(fd),
      directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      activePath_(directory_ + "/" + baseName_ + std::string(kActiveSuffix)) {}

SpoolFile::~SpoolFile() { finish(); }

// size_ grows only after a complete write, so it marks the end of the last good append. If 40 of
// 100 bytes reach a file of 1000, it is cut back to 1000.
bool SpoolFile::append(std::string_view lines) {
  if (fd_ < 0) return false;
  if (!writeAll(fd_, lines.data(), lines.size())) {
    // Whatever part of the lines made it to the file goes again: the next line must start clean.
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
      ::close(fd_);
      // The file can no longer be trusted to end cleanly, so further appends fail and finish()
      // does nothing. Closing released the lock, which lets recovery cut the tail and finish the
      // file.
      fd_ = -1;
    }
    return false;
  }
  size_ += lines.size();
  dirty_ = true;
  return true;
}

bool SpoolFile::sync() {
  if (fd_ < 0 || !dirty_) return fd_ >= 0;
  dirty_ = false;
  return ::fdatasync(fd_) == 0;
}

// Safe to call twice; the destructor calls it as well. The lock ends at the close, so a scan may
// rename the file first; the rename here then fails and nothing more is needed.
void SpoolFile::finish() {
  if (fd_ < 0) return;
  sync();
  ::close(fd_);
  fd_ = -1;
  const std::string finished = directory_ + "/" + baseName_ + std::string(kFinishedSuffix);
  if (::rename(activePath_.c_str(), finished.c_str()) == 0) syncDirectory(directory_);
}

// A rename survives a power loss only once the directory itself is synced.
void syncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Searches backwards in blocks for the last newline and cuts what follows it. For "ab\ncd" the
// newline is at index 2, so 3 bytes stay and 2 is returned. 0 means that nothing was cut, errors
// included.
uint64_t cutTornTail(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return 0;
  const auto size = static_cast<uint64_t>(info.st_size);
  std::vector<char> block(64 * 1024);
  uint64_t end = size;
  while (end > 0) {
    const uint64_t start = end > block.size() ? end - block.size() : 0;
    const ssize_t got = ::pread(fd, block.data(), end - start, static_cast<off_t>(start));
    if (got <= 0) return 0;
    for (ssize_t i = got; i > 0; --i) {
      if (block[static_cast<std::size_t>(i - 1)] == '\n') {
        const uint64_t keep = start + static_cast<uint64_t>(i);
        if (keep == size) return 0;
        return ::ftruncate(fd, static_cast<off_t>(keep)) == 0 ? size - keep : 0;
      }
    }
    end = start;
  }
  // No newline anywhere: the whole file is one incomplete line.
  return ::ftruncate(fd, 0) == 0 ? size : 0;
}

// A missing, empty or unparsable position reads as 0, so lines are sent again rather than skipped.
uint64_t readAckPosition(const std::string& base) {
  const std::string path = base + std::string(kAckSuffix);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  uint64_t offset = 0;
  if (got > 0) std::from_chars(text, text + got, offset);
  return offset;
}

// Synced under a temporary name and then renamed, so a reader finds either the old number or the
// new one, never half of one. On failure the old position stays. The largest offset has 20 digits,
// which fits the buffer.
bool writeAckPosition(const std::string& base, uint64_t offset) {
  const std::string path = base + std::string(kAckSuffix);
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, offset).ptr;
  const bool written = writeAll(fd, text, static_cast<std::size_t>(end - text)) && ::fdatasync(fd) == 0;
  ::close(fd);
  return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace halvane
