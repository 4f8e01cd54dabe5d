#include <tamsel/trace/QzTrace.h>

#include <cctype>
#include <cstdlib>
#include "common/AsciiCase.h"

namespace {

// Indexed by level, 0 to 9.
constexpr const char* kLevelNames[] = {"NONE",    "ALERT",  "CRITICAL", "ERROR", "ASSERT",
                                       "WARNING", "NOTICE", "INFO",     "DEBUG", "ALL"};
constexpr uint32_t kNamedLevels = sizeof(kLevelNames) / sizeof(kLevelNames[0]);
constexpr const char* kUninitName = "UNINIT";

}  // namespace

extern "C" const char* QzTraceErrorLogLevelToCSTR(uint32_t level) {
  if (level == kQzTraceLevelUninit) return kUninitName;
  if (level < kQzTraceLevelAll) return kLevelNames[level];
  return kLevelNames[kQzTraceLevelAll];
}

extern "C" uint32_t QzTraceErrorLogLevelFromCSTR(const char* text) {
  if (text == nullptr) return kQzTraceLevelAll;
  if (tamsel::isAsciiDigit(text[0])) {
    // strtoll keeps values beyond 32 bits intact, so the cut to 32 bits is the same on every build.
    return static_cast<uint32_t>(static_cast<unsigned long long>(std::strtoll(text, nullptr, 0)));
  }
  for (uint32_t level = 0; level < kNamedLevels; ++level) {
    if (tamsel::equalsIgnoringAsciiCase(text, kLevelNames[level])) return level;
  }
  return kQzTraceLevelNone;
}
