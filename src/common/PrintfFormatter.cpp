#include "common/PrintfFormatter.h"

#include "common/DigitPairs.h"
#include "common/PosixLocale.h"
#include "common/PrintfFormat.h"
#include "common/PrintfPlan.h"
#include "common/SmallCopy.h"

#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace tamsel {

// The arguments as a printf call passes them. A va_list in a struct, so that helpers can take it
// by reference on every ABI.
struct VaListArguments {
  va_list list;
  template <class T>
  T next() noexcept {
    return va_arg(list, T);
  }
};

namespace {

using Kind = PrintfArgumentKind;

// Wider widths and precisions are rare enough to leave to vsnprintf, and bound every text here.
constexpr int kLargestAmount = 1 << 16;
// Longer precisions of a double are left to vsnprintf, so that any double's text fits kFloatRoom
// (a fixed one has at most 309 digits before the point).
constexpr int kLargestFloatPrecision = 100;
constexpr std::size_t kFloatRoom = 512;

// The arguments as a capture stored them, one 8-byte slot each, in the order a va_list holds them.
struct SlotArguments {
  const uint64_t* slot;
  template <class T>
  T next() noexcept {
    static_assert(sizeof(T) <= sizeof(uint64_t));
    T value;
    std::memcpy(&value, slot++, sizeof value);
    return value;
  }
};

// Writes what fits into the caller's buffer and counts the whole text, as vsnprintf does.
class Output {
 public:
  Output(char* buffer, std::size_t size) noexcept : buffer_(buffer), room_(size == 0 ? 0 : size - 1) {}

  void append(const char* bytes, std::size_t count) noexcept {
    if (written_ < room_) copySmall(buffer_ + written_, bytes, std::min(count, room_ - written_));
    written_ += count;
  }
  void append(std::string_view text) noexcept { append(text.data(), text.size()); }
  void fill(char c, std::size_t count) noexcept {
    if (count != 0 && written_ < room_) std::memset(buffer_ + written_, c, std::min(count, room_ - written_));
    written_ += count;
  }
  // The length of the whole text, written or not.
  std::size_t length() const noexcept { return written_; }
  // The terminator, after the last byte that fits.
  void terminate(std::size_t size) noexcept {
    if (size != 0) buffer_[std::min(written_, room_)] = '\0';
  }

 private:
  char* buffer_;
  std::size_t room_;
  std::size_t written_ = 0;
};

// The resolved width, precision and alignment of one conversion.
struct Amounts {
  int width = 0;
  int precision = -1;  // -1: none
  bool leftAligned = false;
};

// One converted field: a sign or radix prefix, leading zeros, the body, padded to a width.
struct Field {
  std::string_view prefix;
  std::size_t zeros = 0;
  std::string_view body;
};

[[gnu::always_inline]] inline void writeField(Output& out, const Amounts& a, bool zeroPadded,
                                              const Field& field) noexcept {
  const auto width = static_cast<std::size_t>(a.width);
  const std::size_t used = field.prefix.size() + field.zeros + field.body.size();
  std::size_t padding = width > used ? width - used : 0;
  std::size_t zeros = field.zeros;
  const bool leftAligned = a.leftAligned;
  if (zeroPadded && !leftAligned) {
    zeros += padding;
    padding = 0;
  }
  if (!leftAligned) out.fill(' ', padding);
  out.append(field.prefix);
  out.fill('0', zeros);
  out.append(field.body);
  if (leftAligned) out.fill(' ', padding);
}

struct Integer {
  uint64_t magnitude = 0;
  bool negative = false;
};

Integer signedValue(int64_t value) noexcept {
  const bool negative = value < 0;
  // Negation in unsigned arithmetic keeps INT64_MIN exact.
  const uint64_t magnitude = negative ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return {magnitude, negative};
}

// Reads an integer argument of the conversion's kind, narrowed as hh and h ask.
template <class Arguments>
Integer readInteger(Arguments& args, Kind kind, PrintfLength length) noexcept {
  Integer value;
  switch (kind) {
    case Kind::kInt: {
      const int v = args.template next<int>();
      if (length == PrintfLength::kHH) return signedValue(static_cast<signed char>(v));
      if (length == PrintfLength::kH) return signedValue(static_cast<short>(v));
      return signedValue(v);
    }
    case Kind::kUnsignedInt: {
      const unsigned v = args.template next<unsigned>();
      if (length == PrintfLength::kHH) value.magnitude = static_cast<unsigned char>(v);
      else if (length == PrintfLength::kH) value.magnitude = static_cast<unsigned short>(v);
      else value.magnitude = v;
      return value;
    }
    case Kind::kLong: return signedValue(args.template next<long>());
    case Kind::kLongLong: return signedValue(args.template next<long long>());
    case Kind::kIntMax: return signedValue(args.template next<intmax_t>());
    case Kind::kSignedSize: return signedValue(args.template next<ssize_t>());
    case Kind::kPtrDiff: return signedValue(args.template next<ptrdiff_t>());
    case Kind::kUnsignedLong: value.magnitude = args.template next<unsigned long>(); return value;
    case Kind::kUnsignedLongLong: value.magnitude = args.template next<unsigned long long>(); return value;
    case Kind::kUnsignedIntMax: value.magnitude = args.template next<uintmax_t>(); return value;
    case Kind::kSize: value.magnitude = args.template next<size_t>(); return value;
    case Kind::kUnsignedPtrDiff: value.magnitude = static_cast<uint64_t>(args.template next<ptrdiff_t>()); return value;
    default: return value;  // not an integer kind; never asked for
  }
}

// The value of a plain %d, %u, %ld...: a stored call's slot is read by the argument's size alone.
template <class Arguments>
Integer readPlainDecimal(Arguments& args, const PrintfPlanStep& step) noexcept {
  const bool isSigned = step.spec.conversion.conversion != 'u';
  if constexpr (std::is_same_v<Arguments, SlotArguments>) {
    if (step.kind == PrintfStepKind::kPlainDecimal32) {
      const auto raw = args.template next<uint32_t>();
      return isSigned ? signedValue(static_cast<int32_t>(raw)) : Integer{raw, false};
    }
    const auto raw = args.template next<uint64_t>();
    return isSigned ? signedValue(static_cast<int64_t>(raw)) : Integer{raw, false};
  } else {
    return readInteger(args, step.spec.kind, step.spec.conversion.length);
  }
}

constexpr std::size_t kDigitRoom = 24;  // 64 bits in octal, and more

// The decimal digits of `value`, at least one, written backwards so that they end at `end`; their
// beginning. Two digits a step.
char* decimalDigits(uint64_t value, char* end) noexcept {
  char* p = end;
  while (value >= 100) {
    p -= 2;
    twoDigits(p, static_cast<std::size_t>(value % 100));
    value /= 100;
  }
  if (value >= 10) {
    p -= 2;
    twoDigits(p, static_cast<std::size_t>(value));
  } else {
    *--p = static_cast<char>('0' + value);
  }
  return p;
}

// The digits of `value` in `base` (10, 8 or 16), at least one, backwards to `end`; their beginning.
char* digitsOf(uint64_t value, int base, bool upper, char* end) noexcept {
  if (base == 10) return decimalDigits(value, end);
  const char* const digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned shift = base == 16 ? 4 : 3;
  const uint64_t mask = static_cast<uint64_t>(base - 1);
  char* p = end;
  do {
    *--p = digits[value & mask];
    value >>= shift;
  } while (value != 0);
  return p;
}

// A plain %d, %u, %ld...: the digits and, for a negative, its sign, backwards to `end` (room for
// kDigitRoom); their beginning.
char* plainDecimal(Integer value, char* end) noexcept {
  char* begin = decimalDigits(value.magnitude, end);
  if (value.negative) *--begin = '-';
  return begin;
}

[[gnu::always_inline]] inline void writeDecimal(Output& out, Integer value) noexcept {
  char digits[kDigitRoom];
  char* const end = digits + sizeof digits;
  const char* const begin = plainDecimal(value, end);
  out.append(begin, static_cast<std::size_t>(end - begin));
}

// A sign prefix of a signed conversion.
std::string_view signOf(bool negative, uint8_t flags) noexcept {
  if (negative) return "-";
  if ((flags & kPrintfFlagPlus) != 0) return "+";
  if ((flags & kPrintfFlagSpace) != 0) return " ";
  return {};
}

void writeInteger(Output& out, const PrintfConversion& c, const Amounts& a, Integer value) noexcept {
  const char conversion = c.conversion;
  const bool isSigned = conversion == 'd' || conversion == 'i';
  const int base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  char digits[kDigitRoom];
  char* const end = digits + sizeof digits;
  // A zero shows as "0", unless the precision is 0.
  const char* const begin =
      value.magnitude == 0 && a.precision == 0 ? end : digitsOf(value.magnitude, base, conversion == 'X', end);
  const auto digitCount = static_cast<std::size_t>(end - begin);
  Field field;
  field.body = std::string_view(begin, digitCount);
  const std::size_t minimum = a.precision < 0 ? 0 : static_cast<std::size_t>(a.precision);
  field.zeros = minimum > digitCount ? minimum - digitCount : 0;
  const bool alternate = (c.flags & kPrintfFlagHash) != 0;
  if (isSigned) {
    field.prefix = signOf(value.negative, c.flags);
  } else if (alternate && base == 8) {
    // '#' makes the first digit a zero.
    if (field.zeros == 0 && (digitCount == 0 || *begin != '0')) field.zeros = 1;
  } else if (alternate && base == 16 && value.magnitude != 0) {
    field.prefix = conversion == 'X' ? "0X" : "0x";
  }
  // A precision switches zero padding off for integers.
  const bool zeroPadded = (c.flags & kPrintfFlagZero) != 0 && a.precision < 0;
  writeField(out, a, zeroPadded, field);
}

// An infinity or a NaN: "inf" or "nan" with its sign, upper-cased by F E G, padded with blanks
// whatever the flags.
void writeNonFinite(Output& out, const PrintfConversion& c, const Amounts& a, double value) noexcept {
  const bool upper = c.conversion == 'F' || c.conversion == 'E' || c.conversion == 'G';
  Field field;
  field.prefix = signOf(std::signbit(value), c.flags);
  if (std::isnan(value)) {
    field.body = upper ? "NAN" : "nan";
  } else {
    field.body = upper ? "INF" : "inf";
  }
  writeField(out, a, false, field);
}

// Whether a double's text with these amounts is made here.
bool doubleFormattedHere(const Amounts& a) noexcept { return a.precision <= kLargestFloatPrecision; }

// A double of f F e E g G without '#', its precision within doubleFormattedHere: false to hand
// the format over.
bool writeDouble(Output& out, const PrintfConversion& c, const Amounts& a, double value) noexcept {
  if (!std::isfinite(value)) {
    writeNonFinite(out, c, a, value);
    return true;
  }
  const char conversion = c.conversion;
  const bool fixed = conversion == 'f' || conversion == 'F';
  const std::chars_format style = fixed                                   ? std::chars_format::fixed
                                  : (conversion == 'e' || conversion == 'E') ? std::chars_format::scientific
                                                                            : std::chars_format::general;
  // to_chars with a precision gives printf's digits in the C locale, exactly rounded.
  char buffer[kFloatRoom];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), style, a.precision < 0 ? 6 : a.precision);
  if (result.ec != std::errc()) return false;
  if (conversion == 'E' || conversion == 'G') {
    for (char* p = buffer; p != result.ptr; ++p) {
      if (*p == 'e') *p = 'E';
    }
  }
  Field field;
  field.prefix = signOf(std::signbit(value), c.flags);
  field.body = std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
  writeField(out, a, (c.flags & kPrintfFlagZero) != 0, field);
  return true;
}

void writeText(Output& out, const Amounts& a, std::string_view text) noexcept {
  Field field;
  field.body = text;
  writeField(out, a, false, field);  // '0' pads text with blanks
}

// glibc's text for a null %s: "(null)", or nothing when the precision is too short for it.
constexpr std::string_view kNullText = "(null)";

std::string_view stringArgument(const char* text, int precision) noexcept {
  if (text == nullptr) return precision < 0 || precision >= static_cast<int>(kNullText.size()) ? kNullText : "";
  if (precision < 0) return text;
  return {text, ::strnlen(text, static_cast<std::size_t>(precision))};
}


// Reads a star width or precision; false when it is beyond what is formatted here.
template <class Arguments>
bool readAmounts(Arguments& args, const PrintfConversion& c, Amounts& a) noexcept {
  a.leftAligned = (c.flags & kPrintfFlagMinus) != 0;
  if (c.width.kind == PrintfAmount::Kind::kStar) {
    const int width = args.template next<int>();
    if (width < -kLargestAmount || width > kLargestAmount) return false;
    if (width < 0) a.leftAligned = true;  // a negative star width is the '-' flag and its size
    a.width = width < 0 ? -width : width;
  } else {
    a.width = c.width.value;
  }
  if (c.precision.kind == PrintfAmount::Kind::kStar) {
    const int precision = args.template next<int>();
    if (precision > kLargestAmount) return false;
    a.precision = precision < 0 ? -1 : precision;  // a negative star precision is none
  } else if (c.precision.kind == PrintfAmount::Kind::kGiven) {
    a.precision = c.precision.value;
  }
  return true;
}

// One conversion's value, read as printf reads it for the conversion: only the member of its
// conversion is set.
struct Value {
  Integer integer;
  double real;
  const char* text;
  const void* pointer;
  char byte;
};

// Reads one conversion's amounts and value: false (with the arguments left part-read) when it is
// not one formatted here. The one rule for what each conversion takes, shared by formatting and
// capture.
template <class Arguments>
bool readConversion(Arguments& args, const PrintfSpec& spec, bool here, Amounts& a, Value& value) noexcept {
  if (!here || !readAmounts(args, spec.conversion, a)) return false;
  switch (spec.conversion.conversion) {
    case 'c': value.byte = static_cast<char>(static_cast<unsigned char>(args.template next<int>())); break;
    case 's': value.text = args.template next<const char*>(); break;
    case 'p': value.pointer = args.template next<const void*>(); break;
    default:
      if (spec.kind != Kind::kDouble) {
        value.integer = readInteger(args, spec.kind, spec.conversion.length);
        break;
      }
      value.real = args.template next<double>();
      return doubleFormattedHere(a);
  }
  return true;
}

// One conversion; false to hand the whole format over.
template <class Arguments>
bool convert(Output& out, const PrintfSpec& spec, bool here, Arguments& args) noexcept {
  Amounts a;
  Value value;
  if (!readConversion(args, spec, here, a, value)) return false;
  const PrintfConversion& c = spec.conversion;
  switch (c.conversion) {
    case 'c': writeText(out, a, std::string_view(&value.byte, 1)); return true;
    case 's': writeText(out, a, stringArgument(value.text, a.precision)); return true;
    case 'p': {
      if (value.pointer == nullptr) {
        writeText(out, a, "(nil)");
        return true;
      }
      char digits[kDigitRoom];
      char* const end = digits + sizeof digits;
      const char* const begin = digitsOf(reinterpret_cast<uintptr_t>(value.pointer), 16, false, end);
      Field field;
      field.prefix = "0x";
      field.body = std::string_view(begin, static_cast<std::size_t>(end - begin));
      writeField(out, a, false, field);
      return true;
    }
    default:
      if (spec.kind == Kind::kDouble) return writeDouble(out, c, a, value.real);
      writeInteger(out, c, a, value.integer);
      return true;
  }
}

// Walks the format: `literal(text)` for each literal run, `conversion(spec, here)` for each
// conversion (`here`: whether it is one formatted here), over its plan's steps when it has a plan.
template <class Literal, class Conversion>
bool walk(const PrintfPlan* plan, std::string_view format, Literal&& literal, Conversion&& conversion) noexcept {
  if (plan == nullptr) {
    return walkPrintfFormat(format, literal,
                            [&](const PrintfSpec& spec) { return conversion(spec, printfFormattedHere(spec)); });
  }
  for (const PrintfPlanStep& step : plan->steps) {
    if (step.kind == PrintfStepKind::kLiteral) {
      literal(step.literal);
    } else if (!conversion(step.spec, step.formattedHere)) {
      return false;
    }
  }
  return true;
}

// The whole format here; false to hand it over.
template <class Arguments>
bool formatHere(Output& out, const PrintfPlan* plan, std::string_view format, Arguments& args) noexcept {
  bool walked = true;
  if (plan == nullptr) {
    walked = walkPrintfFormat(format, [&out](std::string_view text) { out.append(text); },
                              [&](const PrintfSpec& spec) { return convert(out, spec, printfFormattedHere(spec), args); });
  } else {
    for (const PrintfPlanStep& step : plan->steps) {
      switch (step.kind) {
        case PrintfStepKind::kLiteral: out.append(step.literal); break;
        case PrintfStepKind::kPlainDecimal32:
        case PrintfStepKind::kPlainDecimal64: writeDecimal(out, readPlainDecimal(args, step)); break;
        case PrintfStepKind::kPlainString:
          out.append(stringArgument(args.template next<const char*>(), -1));
          break;
        case PrintfStepKind::kConversion: walked = convert(out, step.spec, step.formattedHere, args); break;
      }
      if (!walked) break;
    }
  }
  return walked && out.length() <= static_cast<std::size_t>(INT_MAX);
}

// An argument as a slot holds it: its bytes, as SlotArguments reads them back.
template <class T>
uint64_t bitsOf(T value) noexcept {
  static_assert(sizeof(T) <= sizeof(uint64_t));
  uint64_t slot = 0;
  std::memcpy(&slot, &value, sizeof value);
  return slot;
}

// Reads the arguments of a va_list and keeps each in a slot of the capture as it goes.
class CapturingArguments {
 public:
  CapturingArguments(VaListArguments& source, PrintfCapture::Slots& slots) noexcept : source_(source), slots_(slots) {}
  template <class T>
  T next() noexcept {
    const T value = source_.next<T>();
    if (count_ < slots_.size()) slots_[count_] = bitsOf(value);
    ++count_;
    return value;
  }
  std::size_t count() const noexcept { return count_; }

 private:
  VaListArguments& source_;
  PrintfCapture::Slots& slots_;
  std::size_t count_ = 0;
};

// An argument of a plan that captures directly, read as its exact type. Inlined into the loops
// that read a call's arguments: it runs for every argument of every traced call.
[[gnu::always_inline]] inline uint64_t readSlot(VaListArguments& source, PrintfArgumentKind kind) noexcept {
  switch (kind) {
    case Kind::kInt: return bitsOf(source.next<int>());
    case Kind::kUnsignedInt: return bitsOf(source.next<unsigned>());
    case Kind::kLong: return bitsOf(source.next<long>());
    case Kind::kUnsignedLong: return bitsOf(source.next<unsigned long>());
    case Kind::kLongLong: return bitsOf(source.next<long long>());
    case Kind::kUnsignedLongLong: return bitsOf(source.next<unsigned long long>());
    case Kind::kIntMax: return bitsOf(source.next<intmax_t>());
    case Kind::kUnsignedIntMax: return bitsOf(source.next<uintmax_t>());
    case Kind::kSignedSize: return bitsOf(source.next<ssize_t>());
    case Kind::kSize: return bitsOf(source.next<size_t>());
    case Kind::kPtrDiff: return bitsOf(source.next<ptrdiff_t>());
    case Kind::kUnsignedPtrDiff: return bitsOf(source.next<ptrdiff_t>());
    case Kind::kDouble: return bitsOf(source.next<double>());
    case Kind::kPointer: return bitsOf(source.next<const void*>());
    case Kind::kString: return bitsOf(source.next<const char*>());
    default: return 0;  // never in a plan that captures directly
  }
}

// A plain decimal at `to`, in room for kPlainDecimalRoom bytes: past its end. Nothing after the
// text is written, as vsnprintf leaves the rest of a buffer.
char* decimalInto(char* to, Integer value) noexcept {
  static_assert(kDigitRoom <= kPlainDecimalRoom, "a plain decimal's text fits the room a plan counts for it");
  char digits[kDigitRoom];
  char* const end = digits + sizeof digits;
  const char* const begin = plainDecimal(value, end);
  const auto length = static_cast<std::size_t>(end - begin);
  copySmall(to, begin, length);
  return to + length;
}

// A stored call of literals and plain decimals, into a buffer of at least the plan's unchecked
// room: piece after piece, with no check of what fits.
int formatPlain(char* buffer, const PrintfPlan& plan, const uint64_t* slots) noexcept {
  SlotArguments args{slots};
  char* to = buffer;
  for (const PrintfPlanStep& step : plan.steps) {
    if (step.kind == PrintfStepKind::kLiteral) {
      copySmall(to, step.literal.data(), step.literal.size());
      to += step.literal.size();
    } else {
      to = decimalInto(to, readPlainDecimal(args, step));
    }
  }
  *to = '\0';
  return static_cast<int>(to - buffer);
}

}  // namespace

bool printfFormattedHere(const PrintfSpec& spec) noexcept {
  const PrintfConversion& c = spec.conversion;
  if (spec.valueNumber != 0 || (c.flags & kPrintfFlagGrouping) != 0) return false;
  if (c.width.value > kLargestAmount || c.precision.value > kLargestAmount) return false;
  switch (spec.kind) {
    case Kind::kInt:
      return c.conversion != 'c' || c.precision.kind == PrintfAmount::Kind::kAbsent;
    case Kind::kDouble:
      return c.conversion != 'a' && c.conversion != 'A' && (c.flags & kPrintfFlagHash) == 0 &&
             c.precision.value <= kLargestFloatPrecision;
    case Kind::kString: return true;
    case Kind::kPointer:
      return (c.flags & ~kPrintfFlagMinus) == 0 && c.precision.kind == PrintfAmount::Kind::kAbsent;
    case Kind::kLongDouble:
    case Kind::kWideChar:
    case Kind::kWideString:
    case Kind::kCountPointer: return false;
    default: return true;  // the other integer kinds
  }
}

int formatPrintf(char* buffer, std::size_t size, const char* format, va_list args) noexcept {
  VaListArguments ours;
  va_copy(ours.list, args);
  Output out(buffer, size);
  const bool done = formatHere(out, printfPlanFor(format), format, ours);
  va_end(ours.list);
  if (done) {
    out.terminate(size);
    return static_cast<int>(out.length());
  }
  PosixLocaleScope posix;
  return std::vsnprintf(buffer, size, format, args);
}

bool PrintfCapture::take(const char* format, va_list args) noexcept {
  return take(printfPlanFor(format), format, args);
}

bool PrintfCapture::take(const PrintfPlan* plan, const char* format, va_list args) noexcept {
  stringCount_ = 0;
  stringBytes_ = 0;
  plan_ = plan;
  // A planned format needs no copy: the plan keeps its text.
  formatLength_ = plan_ != nullptr ? 0 : std::strlen(format) + 1;
  VaListArguments source;
  va_copy(source.list, args);
  const bool taken = plan_ != nullptr && plan_->directCapture ? takeDirect(source) : takeWalking(source, format);
  va_end(source.list);
  return taken;
}

// Each argument by the kind the plan gives it.
bool PrintfCapture::takeDirect(VaListArguments& source) noexcept {
  const std::vector<PrintfPlanArgument>& arguments = plan_->arguments;
  slotCount_ = arguments.size();
  for (std::size_t i = 0; i < slotCount_; ++i) {
    const PrintfPlanArgument& argument = arguments[i];
    slots_[i] = readSlot(source, argument.kind);
    if (argument.kind != Kind::kString) continue;
    const char* text = nullptr;
    std::memcpy(&text, &slots_[i], sizeof text);
    if (text != nullptr && !keepString(i, text, argument.precision)) return false;
  }
  return true;
}

// The conversions' own rules, conversion by conversion: for formats with star amounts, and those
// without a plan.
bool PrintfCapture::takeWalking(VaListArguments& source, const char* format) noexcept {
  CapturingArguments capturing(source, slots_);
  const std::string_view text = plan_ != nullptr ? std::string_view(plan_->text) : std::string_view(format);
  const bool taken = walk(
      plan_, text, [](std::string_view) {},
      [&](const PrintfSpec& spec, bool here) {
        Amounts a;
        Value value{};
        if (!readConversion(capturing, spec, here, a, value)) return false;
        if (spec.kind != Kind::kString || value.text == nullptr) return true;
        return keepString(capturing.count() - 1, value.text, a.precision);  // the string, read last
      });
  slotCount_ = capturing.count();
  return taken && slotCount_ <= slots_.size();
}

bool PrintfCapture::keepString(std::size_t slot, const char* text, int precision) noexcept {
  if (stringCount_ == strings_.size()) return false;
  // As printf reads it: no further than the precision.
  const std::size_t length = precision < 0 ? std::strlen(text) : ::strnlen(text, static_cast<std::size_t>(precision));
  strings_[stringCount_++] = {slot, length};
  stringBytes_ += length + 1;
  return true;
}

std::size_t PrintfCapture::storedSize() const noexcept {
  return slotCount_ * sizeof(uint64_t) + formatLength_ + stringBytes_;
}

PrintfCall PrintfCapture::storeInto(void* destination, const char* format) const noexcept {
  auto* slots = static_cast<uint64_t*>(destination);
  std::memcpy(slots, slots_.data(), slotCount_ * sizeof(uint64_t));
  char* bytes = reinterpret_cast<char*>(slots + slotCount_);
  const char* storedFormat = bytes;
  if (plan_ != nullptr) {
    storedFormat = plan_->text.c_str();
  } else {
    std::memcpy(bytes, format, formatLength_);
    bytes += formatLength_;
  }
  for (std::size_t i = 0; i < stringCount_; ++i) {
    const StringArgument& string = strings_[i];
    const char* source = nullptr;
    std::memcpy(&source, &slots_[string.slot], sizeof source);
    std::memcpy(bytes, source, string.length);
    bytes[string.length] = '\0';
    std::memcpy(&slots[string.slot], &bytes, sizeof bytes);
    bytes += string.length + 1;
  }
  return {storedFormat, slots, plan_};
}

PrintfCall storeNumbers(const PrintfPlan& plan, va_list args, uint64_t* slots) noexcept {
  VaListArguments source;
  va_copy(source.list, args);
  const std::size_t count = plan.arguments.size();
  for (std::size_t i = 0; i < count; ++i) slots[i] = readSlot(source, plan.arguments[i].kind);
  va_end(source.list);
  return {plan.text.c_str(), slots, &plan};
}

int formatCaptured(char* buffer, std::size_t size, const PrintfCall& call) noexcept {
  if (call.plan != nullptr && call.plan->uncheckedRoom != 0 && size >= call.plan->uncheckedRoom) {
    return formatPlain(buffer, *call.plan, call.slots);
  }
  SlotArguments args{call.slots};
  Output out(buffer, size);
  if (!formatHere(out, call.plan, call.format, args)) return -1;
  out.terminate(size);
  return static_cast<int>(out.length());
}

}  // namespace tamsel
