// Feeds arbitrary bytes to the UTF-8 repair that every caller text of the reporting entry points
// goes through. Whatever the bytes, the result is well-formed UTF-8, well-formed input comes back
// unchanged, and repairing twice changes nothing more.
#include "common/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = tamsel::repairedUtf8(bytes);
  if (!tamsel::isUtf8(text)) std::abort();
  if (tamsel::isUtf8(bytes) && text != bytes) std::abort();
  if (tamsel::repairedUtf8(text) != text) std::abort();
  // Each ill-formed byte becomes at most one three-byte replacement.
  if (text.size() > 3 * size) std::abort();
  return 0;
}
