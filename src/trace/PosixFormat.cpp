#include "trace/PosixFormat.h"

#include "common/PosixLocale.h"

#include <cstdio>

namespace tamsel::trace {

bool formatPosix(std::string& out, const char* format, va_list args) {
  if (format == nullptr) return false;
  PosixLocaleScope scope;
  char stack[256];
  va_list retry;
  va_copy(retry, args);
  const int length = std::vsnprintf(stack, sizeof stack, format, args);
  if (length < 0) {
    va_end(retry);
    return false;
  }
  const auto size = static_cast<std::size_t>(length);
  if (size < sizeof stack) {
    out.assign(stack, size);
  } else {
    out.resize(size);
    std::vsnprintf(out.data(), size + 1, format, retry);
  }
  va_end(retry);
  return true;
}

}  // namespace tamsel::trace
