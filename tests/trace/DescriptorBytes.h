// Reading a file through a descriptor kept open: what went into a log file after its name was
// deleted or its folder removed.
#ifndef TAMSEL_TESTS_TRACE_DESCRIPTORBYTES_H
#define TAMSEL_TESTS_TRACE_DESCRIPTORBYTES_H

#include <unistd.h>

#include <string>

namespace tamsel::testing {

// Everything the descriptor's file holds; closes the descriptor.
inline std::string bytesThrough(int descriptor) {
  std::string bytes;
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t got = pread(descriptor, chunk, sizeof chunk, at);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  close(descriptor);
  return bytes;
}

}  // namespace tamsel::testing

#endif
