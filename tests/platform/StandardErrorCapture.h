// Descriptor 2 replaced by a non-blocking pipe for the object's lifetime, so a test reads what
// was written to standard error.
#ifndef TAMSEL_TESTS_PLATFORM_STANDARDERRORCAPTURE_H
#define TAMSEL_TESTS_PLATFORM_STANDARDERRORCAPTURE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tamsel::testing {

class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    saved_ = ::dup(2);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "pipe";
    read_ = ends[0];
    ::dup2(ends[1], 2);
    ::close(ends[1]);
  }
  ~StandardErrorCapture() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(read_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // What was written since the last take.
  std::string take() { return drain(read_); }

  // Everything a non-blocking descriptor holds now.
  static std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int saved_ = -1;
  int read_ = -1;
};

}  // namespace tamsel::testing

#endif
