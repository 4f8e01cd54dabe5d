// The readers of configuration texts: booleans and the legacy level key. Pure functions of their
// text, in a unit of their own so that tools can check values as the trace will read them.
#include "trace/Configuration.h"

#include "common/AsciiCase.h"
#include "trace/Emit.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tamsel::trace {
namespace {

bool startsWithDigit(const char* text) { return isAsciiDigit(text[0]); }

}  // namespace

bool strtobool(const char* text, const char** end) noexcept {
  if (text == nullptr) return false;
  if (startsWithDigit(text)) {
    char* stop = nullptr;
    long number = std::strtol(text, &stop, 0);
    if (end != nullptr) *end = stop;
    return number != 0;
  }
  struct Word {
    std::string_view text;
    bool value;
  };
  static constexpr Word kWords[] = {{"yes", true}, {"true", true},   {"t", true},
                                    {"no", false}, {"false", false}, {"f", false}};
  for (const Word& word : kWords) {
    if (startsWithIgnoringAsciiCase(text, word.text)) {
      if (end != nullptr) *end = text + word.text.size();
      return word.value;
    }
  }
  errno = EINVAL;
  if (end != nullptr) *end = text;
  return false;
}

std::optional<bool> recognisedBoolean(const char* text) noexcept {
  const char* end = nullptr;
  bool value = strtobool(text, &end);
  if (end == nullptr || end == text) return std::nullopt;
  return value;
}

uint32_t legacyErrorLogLevelForNumber(int32_t number) noexcept {
  if (number < 0) return kLevelDebug;
  if (number == 0) return 0;  // NONE
  static constexpr uint32_t kLevelByHighestBit[] = {kLevelError, kLevelWarning, kLevelNotice, kLevelInfo};
  auto highestBit = static_cast<std::size_t>(std::bit_width(static_cast<uint32_t>(number)) - 1);
  return highestBit < std::size(kLevelByHighestBit) ? kLevelByHighestBit[highestBit] : kLevelDebug;
}

std::optional<uint32_t> legacyErrorLogLevel(const char* text) noexcept {
  if (text == nullptr || !startsWithDigit(text)) return std::nullopt;
  // The low 32 bits, read as signed: 0xFFFFFFFF is -1.
  auto low = static_cast<uint32_t>(static_cast<unsigned long long>(std::strtoll(text, nullptr, 0)));
  return legacyErrorLogLevelForNumber(static_cast<int32_t>(low));
}

}  // namespace tamsel::trace
