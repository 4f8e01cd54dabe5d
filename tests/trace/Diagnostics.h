// The library's own diagnostics as the trace stream receives them, read from a JSON capture.
#ifndef TAMSEL_TESTS_TRACE_DIAGNOSTICS_H
#define TAMSEL_TESTS_TRACE_DIAGNOSTICS_H

#include "trace/StreamCapture.h"

#include <ostream>
#include <string>
#include <vector>

namespace tamsel::testing {

inline constexpr uint32_t kJsonFormat = 1;

struct Diagnostic {
  std::string level;
  std::string file;
  std::string message;
  bool operator==(const Diagnostic&) const = default;
};

inline void PrintTo(const Diagnostic& diagnostic, std::ostream* out) {
  *out << "{" << diagnostic.level << ", " << diagnostic.file << ", \"" << diagnostic.message << "\"}";
}

// The library's own records among those the capture holds.
inline std::vector<Diagnostic> diagnostics(StreamCapture& capture) {
  std::vector<Diagnostic> result;
  for (const auto& record : capture.jsonRecords()) {
    if (record["module"] != "TamselTrace") continue;
    result.push_back({record["level"], record["file"], record["msg"]});
  }
  return result;
}

}  // namespace tamsel::testing

#endif
