// printf formatting of the common conversions without stdio: byte for byte what vsnprintf gives
// in the POSIX locale, several times faster on a short message.
//
// Formatted here: d i o u x X c s p, and f F e E g G of doubles, with the flags - + blank # 0,
// widths and precisions (written or *), and the length modifiers hh h l ll j z t. Anything else
// (numbered arguments, the ' flag, %n, %a, long doubles, wide characters and strings, # on a
// double, a precision on %c or %p, a flag other than - on %p, an invalid conversion, a width or
// precision above 65536, a double's precision above 100) is handed whole to vsnprintf in the
// POSIX locale. The conversions kept here read no locale, so either way the text is the POSIX one.
//
// Any thread; allocates nothing.
#ifndef TAMSEL_COMMON_PRINTFFORMATTER_H
#define TAMSEL_COMMON_PRINTFFORMATTER_H

#include <tamsel/common/Export.h>

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace tamsel {

// vsnprintf(buffer, size, format, args) in the POSIX locale: writes at most size - 1 bytes and a
// terminator (nothing when size is 0), returns the length of the whole text, or -1 when it fails.
// `format` is not null. `args` is left as vsnprintf leaves it: to be ended, not read again.
TAMSEL_EXPORT int formatPrintf(char* buffer, std::size_t size, const char* format, va_list args) noexcept
    __attribute__((format(printf, 3, 0)));

struct PrintfSpec;
struct VaListArguments;

// Whether a conversion is one formatted here, as far as can be told before its arguments are read
// (a star width, a star precision or a double's precision may still hand the format over).
bool printfFormattedHere(const PrintfSpec& spec) noexcept;

// A printf call whose arguments were captured and stored (PrintfCapture::storeInto): its format
// (a stored copy, or the text of its plan), and one 8-byte slot per argument, strings pointing to
// their stored copies.
struct PrintfPlan;

struct PrintfCall {
  const char* format;
  const uint64_t* slots;
  const PrintfPlan* plan;  // the format's scan, kept for the process (PrintfPlan.h); may be null
};

// Takes a printf call's arguments at the call, so that its text can be made later, elsewhere, and
// still be what the arguments gave at the time: numbers by value, strings copied (no further than
// their precision, as printf reads them). Only formats whose every conversion is formatted here
// can be taken; the others (%n among them, which writes at the call) must be formatted at once.
class TAMSEL_EXPORT PrintfCapture {
 public:
  static constexpr std::size_t kMaxArguments = 32;
  static constexpr std::size_t kMaxStrings = 16;
  using Slots = std::array<uint64_t, kMaxArguments>;

  // Reads the arguments `format` takes from a copy of `args`. False when the format is not one
  // formatted here, or takes more than kMaxArguments arguments or kMaxStrings non-null strings.
  bool take(const char* format, va_list args) noexcept;
  // The same with the format's plan (printfPlanFor), already looked up; it may be null.
  bool take(const PrintfPlan* plan, const char* format, va_list args) noexcept;
  // The bytes storeInto writes.
  std::size_t storedSize() const noexcept;
  // After a successful take, while the caller's strings and `format` (the one taken) still live:
  // writes the slots, then copies of the format and the strings, to `destination` (storedSize()
  // bytes, aligned for uint64_t).
  PrintfCall storeInto(void* destination, const char* format) const noexcept;

 private:
  bool takeDirect(VaListArguments& source) noexcept;
  bool takeWalking(VaListArguments& source, const char* format) noexcept;
  // Keeps the string in `slot` for storeInto; false past kMaxStrings.
  bool keepString(std::size_t slot, const char* text, int precision) noexcept;

  struct StringArgument {
    std::size_t slot;
    std::size_t length;
  };
  Slots slots_;
  std::array<StringArgument, kMaxStrings> strings_;
  std::size_t slotCount_ = 0;
  std::size_t stringCount_ = 0;
  std::size_t stringBytes_ = 0;
  std::size_t formatLength_ = 0;  // of the format's copy, terminator included; 0 when planned
  const PrintfPlan* plan_ = nullptr;
};

// The common call, whose plan takes numbers and pointers only (PrintfPlan::numbersOnly): its
// arguments, read from a copy of `args` straight into `slots` (one per argument of the plan), are
// the whole stored call.
TAMSEL_EXPORT PrintfCall storeNumbers(const PrintfPlan& plan, va_list args, uint64_t* slots) noexcept;

// The text of a stored call, as formatPrintf of the original call gives it: at most size - 1
// bytes and a terminator; the length of the whole text, or -1 when it would pass INT_MAX.
TAMSEL_EXPORT int formatCaptured(char* buffer, std::size_t size, const PrintfCall& call) noexcept;

}  // namespace tamsel

#endif
