// Scanning of printf-style formats: literal runs, conversions and the arguments
// they consume, so that code which formats or validates a format never re-parses it by hand.
//
// The accepted language is C's printf with POSIX's numbered arguments ("%n$", "*m$") and its
// ' flag; glibc extensions (%m, %C, %S, the I flag, q/Z length modifiers) are refused. A format
// is valid only if printf's behaviour for it is defined: a known conversion, a length modifier
// that the conversion allows, "%%" written alone, and numbered arguments used for every
// conversion or for none, covering 1..N without gaps, each argument with one kind.
//
// Any thread; scanning a whole format allocates (only std::bad_alloc escapes); neither scan reads
// past the format.
#ifndef TAMSEL_COMMON_PRINTFFORMAT_H
#define TAMSEL_COMMON_PRINTFFORMAT_H

#include <tamsel/common/Export.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tamsel {

enum class PrintfLength : uint8_t { kNone, kHH, kH, kL, kLL, kJ, kZ, kT, kLongDouble };

// The modifier as written ("", "hh", "h", "l", "ll", "j", "z", "t", "L").
TAMSEL_EXPORT std::string_view printfLengthText(PrintfLength length) noexcept;

// Flag bits of a conversion; repeated flags are allowed and kept once.
enum PrintfFlag : uint8_t {
  kPrintfFlagMinus = 1 << 0,     // -
  kPrintfFlagPlus = 1 << 1,      // +
  kPrintfFlagSpace = 1 << 2,     // blank
  kPrintfFlagHash = 1 << 3,      // #
  kPrintfFlagZero = 1 << 4,      // 0
  kPrintfFlagGrouping = 1 << 5,  // '
};

// What one argument must be, after the default argument promotions.
enum class PrintfArgumentKind : uint8_t {
  kInt,               // d i (none, hh, h), c, and every * width or precision
  kUnsignedInt,       // o u x X (none, hh, h)
  kLong,              // l with d i
  kUnsignedLong,      // l with o u x X
  kLongLong,          // ll
  kUnsignedLongLong,  // ll
  kIntMax,            // j
  kUnsignedIntMax,    // j
  kSignedSize,        // z with d i
  kSize,              // z with o u x X
  kPtrDiff,           // t with d i
  kUnsignedPtrDiff,   // t with o u x X
  kDouble,            // a A e E f F g G (none, l)
  kLongDouble,        // L with a A e E f F g G
  kWideChar,          // lc (wint_t)
  kString,            // s (const char*)
  kWideString,        // ls (const wchar_t*)
  kPointer,           // p (void*)
  kCountPointer,      // n, any length (a pointer the count is stored through)
};

// A width or a precision.
struct PrintfAmount {
  enum class Kind : uint8_t { kAbsent, kGiven, kStar };
  Kind kind = Kind::kAbsent;
  int value = 0;      // kGiven: the number written (a precision of "." alone is 0)
  int argument = -1;  // kStar: index into PrintfFormat::arguments of the int it takes
};

struct PrintfConversion {
  std::string_view text;  // the whole conversion as written, from '%' to the conversion
  uint8_t flags = 0;      // PrintfFlag bits
  PrintfAmount width;
  PrintfAmount precision;
  PrintfLength length = PrintfLength::kNone;
  char conversion = 0;  // one of d i o u x X f F e E g G a A c s p n
  int argument = -1;    // index into PrintfFormat::arguments of the value it takes
};

// A literal run, or one conversion. "%%" is a literal run of one '%' (it consumes nothing).
struct PrintfPiece {
  bool isConversion = false;
  std::string_view literal;  // when !isConversion; a view into the scanned format
  PrintfConversion conversion;
};

struct PrintfFormat {
  std::vector<PrintfPiece> pieces;
  // The kinds of the arguments, in the order a va_list holds them. Without numbered arguments a
  // conversion takes its star width, then its star precision, then its value.
  std::vector<PrintfArgumentKind> arguments;
  bool numbered = false;  // the format uses "%n$" forms
};

// One conversion as written, before its arguments are placed in a list: what a formatter that
// walks the format itself needs.
struct PrintfSpec {
  PrintfConversion conversion;  // argument indices left at -1
  PrintfArgumentKind kind = PrintfArgumentKind::kInt;  // of the value
  int valueNumber = 0;      // the "n$" of the value; 0 when unnumbered
  int widthNumber = 0;      // the "m$" of a star width; 0 when unnumbered or not a star
  int precisionNumber = 0;  // the same for a star precision
};

// Numbered arguments beyond this are refused (glibc's NL_ARGMAX); it bounds what a scan allocates.
inline constexpr int kPrintfMaxNumberedArgument = 4096;

// Scans a whole format. nullopt when it is invalid (see above). The result's views point into
// `format`, which must outlive it.
TAMSEL_EXPORT std::optional<PrintfFormat> scanPrintfFormat(std::string_view format);

// Walks a format: `literal(text)` for each literal run ("%%" is a run of one '%'),
// `conversion(spec)` for each conversion (scanned with scanPrintfSpec), which gives false to stop.
// False when stopped or when a conversion is invalid. Allocates nothing itself.
template <class Literal, class Conversion>
bool walkPrintfFormat(std::string_view format, Literal&& literal, Conversion&& conversion) noexcept;

// Scans the one conversion that begins at format[pos], just past its '%' (which is not the
// first of "%%"), into `spec`, which starts as a default one, and leaves pos past it. False when
// the conversion is invalid on its own (the rules that span a whole format are
// scanPrintfFormat's). Allocates nothing.
TAMSEL_EXPORT bool scanPrintfSpec(std::string_view format, std::size_t& pos, PrintfSpec& spec) noexcept;

template <class Literal, class Conversion>
bool walkPrintfFormat(std::string_view format, Literal&& literal, Conversion&& conversion) noexcept {
  std::size_t pos = 0;
  while (pos < format.size()) {
    const std::size_t percent = format.find('%', pos);
    if (percent == std::string_view::npos) {
      literal(format.substr(pos));
      break;
    }
    literal(format.substr(pos, percent - pos));
    pos = percent + 1;
    if (pos < format.size() && format[pos] == '%') {
      literal(std::string_view("%", 1));
      ++pos;
      continue;
    }
    PrintfSpec spec;
    if (!scanPrintfSpec(format, pos, spec) || !conversion(spec)) return false;
  }
  return true;
}

}  // namespace tamsel

#endif
