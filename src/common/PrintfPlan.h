// Formats scanned once. A trace call's format is nearly always a literal used again and again, so
// its scan (literal runs, conversions, argument kinds) is kept and reused by every call that
// passes the same text, on the caller's side (capturing the arguments) and on the trace queue's
// (formatting them).
//
// Plans live for the whole process: records still queued refer to them. There are at most
// kMaxPrintfPlans, each of a format of at most kMaxPlannedFormat bytes; other formats are scanned
// at every call, as before.
#ifndef TAMSEL_COMMON_PRINTFPLAN_H
#define TAMSEL_COMMON_PRINTFPLAN_H

#include "common/PrintfFormat.h"

#include <tamsel/common/Export.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

inline constexpr std::size_t kMaxPrintfPlans = 4096;
inline constexpr std::size_t kMaxPlannedFormat = 1024;

// How a step is formatted. The plain conversions traces use most (%d, %u, %ld, %s... with no flag,
// width, precision or narrowing) take a short path; a decimal's kind tells its argument's size.
enum class PrintfStepKind : uint8_t { kLiteral, kPlainDecimal32, kPlainDecimal64, kPlainString, kConversion };

// A literal run ("%%" is a run of one '%'), or one conversion.
struct PrintfPlanStep {
  std::string_view literal;  // kLiteral
  PrintfStepKind kind = PrintfStepKind::kLiteral;
  bool formattedHere = false;  // printfFormattedHere of the conversion
  PrintfSpec spec;
};

// The room a plain decimal takes at most: 20 digits and a sign, and more.
inline constexpr std::size_t kPlainDecimalRoom = 24;

// One argument of a call, as a capture reads it.
struct PrintfPlanArgument {
  PrintfArgumentKind kind = PrintfArgumentKind::kInt;
  int precision = -1;  // of a %s, which bounds how much of the string is read; -1: none
};

struct PrintfPlan {
  std::string text;  // the format; the steps' views point into it
  std::vector<PrintfPlanStep> steps;
  // Whether a capture may read the arguments straight from `arguments`: every conversion is
  // formatted here, none takes a star amount (whose value could hand the format over), and there
  // are no more than a capture holds.
  bool directCapture = false;
  std::vector<PrintfPlanArgument> arguments;  // in the order a va_list holds them
  // Direct, and no argument is a string: a call's arguments are all it stores (storeNumbers).
  bool numbersOnly = false;
  // Whether a text may hold a NUL (a %c of 0): without one, the text's length is where it ends.
  bool mayWriteNul = false;
  // When every step is a literal or a plain decimal: the buffer size that always takes the text
  // and its terminator, so that a stored call is formatted into it without a check per piece
  // (each decimal counted at kPlainDecimalRoom). 0 otherwise.
  std::size_t uncheckedRoom = 0;
};

// The plan of `format` as its text is now; nullptr when the format holds an invalid conversion,
// is too long, or no more plans may be made. Any thread. A format this thread looked up before, at
// the same address, costs one comparison of its text; another, a lookup without a lock.
TAMSEL_EXPORT const PrintfPlan* printfPlanFor(const char* format) noexcept;

}  // namespace tamsel

#endif
