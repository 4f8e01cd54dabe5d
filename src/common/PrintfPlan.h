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

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

inline constexpr std::size_t kMaxPrintfPlans = 4096;
inline constexpr std::size_t kMaxPlannedFormat = 1024;

// A literal run ("%%" is a run of one '%'), or one conversion.
struct PrintfPlanStep {
  std::string_view literal;  // when !isConversion
  bool isConversion = false;
  bool formattedHere = false;  // printfFormattedHere of the conversion
  PrintfSpec spec;
};

struct PrintfPlan {
  std::string text;  // the format; the steps' views point into it
  std::vector<PrintfPlanStep> steps;
};

// The plan of `format` as its text is now; nullptr when the format holds an invalid conversion,
// is too long, or no more plans may be made. Any thread. A format this thread looked up before, at
// the same address, costs one comparison of its text; another, a lookup without a lock.
const PrintfPlan* printfPlanFor(const char* format) noexcept;

}  // namespace tamsel

#endif
