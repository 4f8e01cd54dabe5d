// A file descriptor that closes itself, and the one write-everything loop of the library.
#ifndef TAMSEL_COMMON_FILEDESCRIPTOR_H
#define TAMSEL_COMMON_FILEDESCRIPTOR_H

#include <string_view>
#include <utility>

namespace tamsel {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const noexcept { return fd_; }
  // Closes now and reports whether the close succeeded (it can report a failed write-back).
  bool close() noexcept;

 private:
  int fd_;
};

// Writes every byte, retrying short writes and EINTR; false when the descriptor refuses (errno
// tells why) or accepts nothing.
bool writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace tamsel

#endif
