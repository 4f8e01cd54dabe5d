#include "trace/LogFileTemplate.h"

#include "common/PosixLocale.h"
#include "common/PrintfFormat.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tamsel::trace {
namespace {

enum class ValueKind { kText, kNumber };

struct TemplateValue {
  ValueKind kind;
  const char* name;
};
constexpr std::array<TemplateValue, 8> kValues = {{{ValueKind::kText, "program name"},
                                                   {ValueKind::kNumber, "process id"},
                                                   {ValueKind::kNumber, "year"},
                                                   {ValueKind::kNumber, "month"},
                                                   {ValueKind::kNumber, "day"},
                                                   {ValueKind::kNumber, "hour"},
                                                   {ValueKind::kNumber, "minute"},
                                                   {ValueKind::kText, "text \"qzt\""}}};

// A NUL ends the template as printf would see it.
std::string_view untilNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// A width or precision beyond the longest name could only pad a name that is cut anyway; a huge
// one would make formatting write gigabytes to get there.
bool amountIsUsable(const PrintfAmount& amount) noexcept {
  if (amount.kind == PrintfAmount::Kind::kStar) return false;
  return amount.kind == PrintfAmount::Kind::kAbsent || static_cast<std::size_t>(amount.value) <= kLogFileNameMax;
}

bool takesValueOfKind(const PrintfConversion& conversion, ValueKind kind) noexcept {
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

std::string logFileTemplateRefusal(std::string_view templ) {
  const std::optional<PrintfFormat> format = scanPrintfFormat(untilNul(templ));
  if (!format) return "it is no valid printf format (write a lone % as %%)";
  if (format->numbered) return "numbered conversions (%1$s) are not accepted";
  std::size_t next = 0;
  for (const PrintfPiece& piece : format->pieces) {
    if (!piece.isConversion) continue;
    const PrintfConversion& conversion = piece.conversion;
    const std::string which = "conversion " + std::to_string(next + 1) + " \"" + std::string(conversion.text) + "\"";
    if (next == kValues.size()) return which + " asks for a ninth value; a log-file name has eight";
    if (!amountIsUsable(conversion.width) || !amountIsUsable(conversion.precision)) {
      return which + " has a * or a width or precision above " + std::to_string(kLogFileNameMax);
    }
    const TemplateValue& value = kValues[next];
    if (!takesValueOfKind(conversion, value.kind)) {
      return which + " cannot take the " + value.name +
             (value.kind == ValueKind::kText ? " (a text: use %s)" : " (a number: use d, i, o, u, x or X, with hh or h at most)");
    }
    ++next;
  }
  return std::string();
}

bool logFileTemplateIsSafe(std::string_view templ) { return logFileTemplateRefusal(templ).empty(); }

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
