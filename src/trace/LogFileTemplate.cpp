#include "trace/LogFileTemplate.h"

#include "common/PosixLocale.h"
#include "common/PrintfFormat.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tamsel::trace {
namespace {

enum class ValueKind { kText, kNumber };

constexpr std::array<ValueKind, 8> kValueKinds = {ValueKind::kText,   ValueKind::kNumber, ValueKind::kNumber,
                                                  ValueKind::kNumber, ValueKind::kNumber, ValueKind::kNumber,
                                                  ValueKind::kNumber, ValueKind::kText};

// A NUL ends the template as printf would see it.
std::string_view untilNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// A width or precision beyond the longest name could only pad a name that is cut anyway; a huge
// one would make formatting write gigabytes to get there.
bool amountIsUsable(const PrintfAmount& amount) {
  if (amount.kind == PrintfAmount::Kind::kStar) return false;
  return amount.kind == PrintfAmount::Kind::kAbsent || static_cast<std::size_t>(amount.value) <= kLogFileNameMax;
}

bool takesValueOfKind(const PrintfConversion& conversion, ValueKind kind) {
  if (!amountIsUsable(conversion.width) || !amountIsUsable(conversion.precision)) return false;
  if (kind == ValueKind::kText) return conversion.conversion == 's' && conversion.length == PrintfLength::kNone;
  // Every number is an int; hh and h read an int too.
  const bool intLength = conversion.length == PrintfLength::kNone || conversion.length == PrintfLength::kHH ||
                         conversion.length == PrintfLength::kH;
  return intLength && std::string_view("diouxX").find(conversion.conversion) != std::string_view::npos;
}

}  // namespace

std::string expandHomeInTemplate(std::string_view templ, const char* home) {
  if (templ.substr(0, 2) != "~/") return std::string(templ);
  std::string expanded(home != nullptr ? home : "");
  if (expanded.size() > kLogFileNameMax) expanded.resize(kLogFileNameMax);
  expanded.append(templ.substr(1, kLogFileNameMax - expanded.size()));
  return expanded;
}

bool logFileTemplateIsSafe(std::string_view templ) {
  const std::optional<PrintfFormat> format = scanPrintfFormat(untilNul(templ));
  if (!format || format->numbered) return false;
  std::size_t next = 0;
  for (const PrintfPiece& piece : format->pieces) {
    if (!piece.isConversion) continue;
    if (next == kValueKinds.size() || !takesValueOfKind(piece.conversion, kValueKinds[next])) return false;
    ++next;
  }
  return true;
}

std::optional<std::string> expandLogFileTemplate(std::string_view templ, const LogFileNameValues& values) {
  const std::string format(untilNul(templ));
  if (!logFileTemplateIsSafe(format)) return std::nullopt;
  PosixLocaleScope posix;
  std::array<char, kLogFileNameMax + 1> name{};
  // The conversions were checked to take a prefix of exactly these values, of these types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::snprintf(name.data(), name.size(), format.c_str(), values.programName.c_str(),
                                   values.processId, values.year, values.month, values.day, values.hour,
                                   values.minute, kLogFileNameSuffix);
#pragma GCC diagnostic pop
  if (length < 0) return std::nullopt;
  return std::string(name.data(), std::min(static_cast<std::size_t>(length), kLogFileNameMax));
}

}  // namespace tamsel::trace
