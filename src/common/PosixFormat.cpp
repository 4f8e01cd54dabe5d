#include "common/PosixFormat.h"

#include "common/PrintfFormatter.h"

#include <cstring>

namespace tamsel {

char* formatPosixInto(FormatStorage storage, void* context, std::size_t& length, const char* format, va_list args) {
  if (format == nullptr) return nullptr;
  // Most messages fit: format once on the stack, then copy into storage of the exact size.
  char stack[256];
  va_list retry;
  va_copy(retry, args);
  const int formatted = formatPrintf(stack, sizeof stack, format, args);
  char* text = nullptr;
  if (formatted >= 0) {
    length = static_cast<std::size_t>(formatted);
    text = storage(context, length);
    if (text != nullptr) {
      if (length < sizeof stack) {
        std::memcpy(text, stack, length + 1);
      } else {
        formatPrintf(text, length + 1, format, retry);
      }
    }
  }
  va_end(retry);
  return text;
}

bool formatPosix(std::string& out, const char* format, va_list args) {
  std::size_t length = 0;
  const FormatStorage intoString = [](void* context, std::size_t size) -> char* {
    auto& text = *static_cast<std::string*>(context);
    text.resize(size);
    return text.data();
  };
  return formatPosixInto(intoString, &out, length, format, args) != nullptr;
}

}  // namespace tamsel
