#include "platform/RedactedFormat.h"

#include "common/PosixLocale.h"
#include "common/PrintfFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tamsel::platform {
namespace {

using Kind = PrintfArgumentKind;
using SignedSize = std::make_signed_t<std::size_t>;
using UnsignedPtrDiff = std::make_unsigned_t<std::ptrdiff_t>;

// One argument, read from the va_list with exactly its conversion's type.
union Argument {
  int i;
  unsigned int ui;
  long l;
  unsigned long ul;
  long long ll;
  unsigned long long ull;
  std::intmax_t im;
  std::uintmax_t uim;
  SignedSize ss;
  std::size_t sz;
  std::ptrdiff_t pd;
  UnsignedPtrDiff upd;
  double d;
  long double ld;
  std::wint_t wc;
  const char* s;
  const wchar_t* ws;
  const void* p;
};

Argument readArgument(Kind kind, va_list* args) noexcept {
  Argument a{};
  switch (kind) {
    case Kind::kInt: a.i = va_arg(*args, int); break;
    case Kind::kUnsignedInt: a.ui = va_arg(*args, unsigned int); break;
    case Kind::kLong: a.l = va_arg(*args, long); break;
    case Kind::kUnsignedLong: a.ul = va_arg(*args, unsigned long); break;
    case Kind::kLongLong: a.ll = va_arg(*args, long long); break;
    case Kind::kUnsignedLongLong: a.ull = va_arg(*args, unsigned long long); break;
    case Kind::kIntMax: a.im = va_arg(*args, std::intmax_t); break;
    case Kind::kUnsignedIntMax: a.uim = va_arg(*args, std::uintmax_t); break;
    case Kind::kSignedSize: a.ss = va_arg(*args, SignedSize); break;
    case Kind::kSize: a.sz = va_arg(*args, std::size_t); break;
    case Kind::kPtrDiff: a.pd = va_arg(*args, std::ptrdiff_t); break;
    case Kind::kUnsignedPtrDiff: a.upd = va_arg(*args, UnsignedPtrDiff); break;
    case Kind::kDouble: a.d = va_arg(*args, double); break;
    case Kind::kLongDouble: a.ld = va_arg(*args, long double); break;
    case Kind::kWideChar: a.wc = va_arg(*args, std::wint_t); break;
    case Kind::kString: a.s = va_arg(*args, const char*); break;
    case Kind::kWideString: a.ws = va_arg(*args, const wchar_t*); break;
    case Kind::kPointer:
    case Kind::kCountPointer: a.p = va_arg(*args, const void*); break;
  }
  return a;
}

// Calls `f` with the argument as the C type its kind names; gives what `f` gives.
template <class F>
bool withArgument(Kind kind, const Argument& a, F&& f) {
  switch (kind) {
    case Kind::kInt: return f(a.i);
    case Kind::kUnsignedInt: return f(a.ui);
    case Kind::kLong: return f(a.l);
    case Kind::kUnsignedLong: return f(a.ul);
    case Kind::kLongLong: return f(a.ll);
    case Kind::kUnsignedLongLong: return f(a.ull);
    case Kind::kIntMax: return f(a.im);
    case Kind::kUnsignedIntMax: return f(a.uim);
    case Kind::kSignedSize: return f(a.ss);
    case Kind::kSize: return f(a.sz);
    case Kind::kPtrDiff: return f(a.pd);
    case Kind::kUnsignedPtrDiff: return f(a.upd);
    case Kind::kDouble: return f(a.d);
    case Kind::kLongDouble: return f(a.ld);
    case Kind::kWideChar: return f(a.wc);
    case Kind::kString: return f(a.s);
    case Kind::kWideString: return f(a.ws);
    case Kind::kPointer:
    case Kind::kCountPointer: return f(a.p);
  }
  return false;
}

// One conversion rebuilt without argument numbers, every width and precision passed as a star:
// "%" flags ["*"] [".*"] length conversion. Bounded: each flag at most once.
struct Directive {
  char text[16] = {};
  bool hasWidth = false;
  bool hasPrecision = false;
  int width = 0;
  int precision = 0;
};

Directive directiveOf(const PrintfConversion& c, const std::vector<Argument>& arguments) {
  Directive directive;
  std::size_t n = 0;
  directive.text[n++] = '%';
  constexpr std::pair<uint8_t, char> kFlags[] = {{kPrintfFlagMinus, '-'}, {kPrintfFlagPlus, '+'},
                                                 {kPrintfFlagSpace, ' '}, {kPrintfFlagHash, '#'},
                                                 {kPrintfFlagZero, '0'},  {kPrintfFlagGrouping, '\''}};
  for (const auto& [bit, flag] : kFlags) {
    if ((c.flags & bit) != 0) directive.text[n++] = flag;
  }
  const auto amount = [&](const PrintfAmount& a) {
    return a.kind == PrintfAmount::Kind::kStar ? arguments[static_cast<std::size_t>(a.argument)].i : a.value;
  };
  if (c.width.kind != PrintfAmount::Kind::kAbsent) {
    directive.hasWidth = true;
    directive.width = amount(c.width);
    directive.text[n++] = '*';
  }
  if (c.precision.kind != PrintfAmount::Kind::kAbsent) {
    directive.hasPrecision = true;
    directive.precision = amount(c.precision);
    directive.text[n++] = '.';
    directive.text[n++] = '*';
  }
  for (char l : printfLengthText(c.length)) directive.text[n++] = l;
  directive.text[n++] = c.conversion;
  directive.text[n] = '\0';
  return directive;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class T>
int printOne(char* buffer, std::size_t size, const Directive& directive, T value) {
  if (directive.hasWidth && directive.hasPrecision) {
    return std::snprintf(buffer, size, directive.text, directive.width, directive.precision, value);
  }
  if (directive.hasWidth) return std::snprintf(buffer, size, directive.text, directive.width, value);
  if (directive.hasPrecision) return std::snprintf(buffer, size, directive.text, directive.precision, value);
  return std::snprintf(buffer, size, directive.text, value);
}
#pragma GCC diagnostic pop

// Appends to `out` without letting the appended text grow past its limit.
class BoundedAppender {
 public:
  BoundedAppender(std::string& out, std::size_t maxBytes) : out_(out), end_(out.size() + maxBytes) {}

  std::size_t room() const noexcept { return end_ - out_.size(); }

  void append(std::string_view text) { out_.append(text.substr(0, std::min(text.size(), room()))); }

  // Formats one conversion; false when the conversion fails.
  template <class T>
  bool appendFormatted(const Directive& directive, T value) {
    char stack[256];
    const int length = printOne(stack, sizeof stack, directive, value);
    if (length < 0) return false;
    const auto size = static_cast<std::size_t>(length);
    if (size < sizeof stack) {
      append(std::string_view(stack, size));
      return true;
    }
    // Too long for the stack buffer: format straight into the output, cut at the limit.
    const std::size_t take = std::min(size, room());
    const std::size_t start = out_.size();
    out_.resize(start + take + 1);
    printOne(out_.data() + start, take + 1, directive, value);
    out_.resize(start + take);
    return true;
  }

 private:
  std::string& out_;
  std::size_t end_;
};

bool isString(Kind kind) noexcept { return kind == Kind::kString || kind == Kind::kWideString; }

}  // namespace

bool appendRedacted(std::string& out, std::size_t maxBytes, const char* format, va_list args, bool showPrivate) {
  if (format == nullptr) return false;
  const std::optional<PrintfFormat> scanned = scanPrintfFormat(format);
  if (!scanned) return false;
  // %n would make a log line write through a caller's pointer.
  for (Kind kind : scanned->arguments) {
    if (kind == Kind::kCountPointer) return false;
  }
  std::vector<Argument> arguments;
  arguments.reserve(scanned->arguments.size());
  va_list copy;
  va_copy(copy, args);
  for (Kind kind : scanned->arguments) arguments.push_back(readArgument(kind, &copy));
  va_end(copy);

  PosixLocaleScope posix;
  BoundedAppender text(out, maxBytes);
  for (const PrintfPiece& piece : scanned->pieces) {
    if (!piece.isConversion) {
      text.append(piece.literal);
      continue;
    }
    const PrintfConversion& c = piece.conversion;
    const auto index = static_cast<std::size_t>(c.argument);
    const Kind kind = scanned->arguments[index];
    if (isString(kind) && !showPrivate) {
      text.append(kPrivateText);
      continue;
    }
    const Directive directive = directiveOf(c, arguments);
    if (!withArgument(kind, arguments[index], [&](auto value) { return text.appendFormatted(directive, value); })) {
      return false;
    }
  }
  return true;
}

}  // namespace tamsel::platform
