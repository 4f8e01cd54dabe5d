// Feeds arbitrary bytes to tamsel-report's spool-line reader, which reads files anyone may put in
// a spool folder. Whatever the bytes, it returns a line or an error text; a line it accepts has a
// session and at least one record.
#include "SpoolLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto line = tamsel::report::parseSpoolLine(bytes, error);
  if (line) {
    if (line->records.empty() || tamsel::report::sessionIdOf(*line->resource).empty()) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
