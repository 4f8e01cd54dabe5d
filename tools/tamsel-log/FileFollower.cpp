#include "FileFollower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tamsel::log {

FileFollower::FileFollower(std::string path) : path_(std::move(path)) {}

FileFollower::~FileFollower() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileFollower::open() {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    ::close(fd);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  device_ = status.st_dev;
  inode_ = status.st_ino;
  readSoFar_ = 0;
  if (stream_) {
    stream_->switchTo(fd);
  } else {
    stream_ = std::make_unique<RecordStream>(fd, path_);
    stream_->setFollowing(true);
  }
  return true;
}

void FileFollower::drain(const Sink& sink) {
  stream_->resume();
  TraceRecord record;
  while (stream_->next(record)) sink(record);
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position >= 0) readSoFar_ = position;
}

bool FileFollower::poll(const Sink& sink) {
  if (fd_ < 0 && !open()) return false;
  const off_t before = readSoFar_;
  drain(sink);
  struct stat now {};
  const bool nameExists = ::stat(path_.c_str(), &now) == 0;
  if (nameExists && (now.st_dev != device_ || now.st_ino != inode_)) {
    // Recreated: what the trace wrote to the old file before it noticed is read first, and its
    // last record is complete since nothing more will follow it there.
    drain(sink);
    stream_->releasePending();
    drain(sink);
    open();
    drain(sink);
    idlePolls_ = 0;
    return true;
  }
  struct stat opened {};
  if (fstat(fd_, &opened) == 0 && opened.st_size < readSoFar_) {
    // Cut in place (copytruncate): read it again from its start.
    stream_->releasePending();
    drain(sink);
    ::lseek(fd_, 0, SEEK_SET);
    readSoFar_ = 0;
    drain(sink);
  }
  // A record held back over two polls with nothing after it is complete: writers end records at
  // once, but a following line may never come.
  idlePolls_ = stream_->hasPending() && readSoFar_ == before ? idlePolls_ + 1 : 0;
  if (idlePolls_ >= 2) {
    stream_->releasePending();
    drain(sink);
    idlePolls_ = 0;
  }
  return true;
}

}  // namespace tamsel::log
