// Configuration texts from the environment and the preferences: the boolean reader and the level
// readers, on arbitrary bytes. Each must read only inside its text and agree with itself.
#include "trace/Configuration.h"

#include <tamsel/trace/QzTrace.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* begin = text.c_str();
  const std::size_t length = std::char_traits<char>::length(begin);  // up to the first NUL

  const char* end = nullptr;
  const bool value = tamsel::trace::strtobool(begin, &end);
  if (end < begin || end > begin + length) std::abort();
  const auto recognised = tamsel::trace::recognisedBoolean(begin);
  if (recognised.has_value() != (end > begin)) std::abort();
  if (recognised && *recognised != value) std::abort();

  const uint32_t level = QzTraceErrorLogLevelFromCSTR(begin);
  // A level's own name reads back as that level.
  if (level <= kQzTraceLevelAll && QzTraceErrorLogLevelFromCSTR(QzTraceErrorLogLevelToCSTR(level)) != level) std::abort();
  if (const auto legacy = tamsel::trace::legacyErrorLogLevel(begin); legacy && *legacy > kQzTraceLevelDebug) std::abort();
  return 0;
}
