#include "common/PrintfFormat.h"
#include "common/AsciiCase.h"

#include <climits>
#include <cstddef>

namespace tamsel {
namespace {

using Kind = PrintfArgumentKind;

// The argument kind of a conversion with a length modifier; nullopt where the pair is undefined.
std::optional<Kind> argumentKind(char conversion, PrintfLength length) noexcept {
  using L = PrintfLength;
  switch (conversion) {
    case 'd':
    case 'i':
      switch (length) {
        case L::kNone:
        case L::kHH:
        case L::kH: return Kind::kInt;
        case L::kL: return Kind::kLong;
        case L::kLL: return Kind::kLongLong;
        case L::kJ: return Kind::kIntMax;
        case L::kZ: return Kind::kSignedSize;
        case L::kT: return Kind::kPtrDiff;
        case L::kLongDouble: return std::nullopt;
      }
      return std::nullopt;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      switch (length) {
        case L::kNone:
        case L::kHH:
        case L::kH: return Kind::kUnsignedInt;
        case L::kL: return Kind::kUnsignedLong;
        case L::kLL: return Kind::kUnsignedLongLong;
        case L::kJ: return Kind::kUnsignedIntMax;
        case L::kZ: return Kind::kSize;
        case L::kT: return Kind::kUnsignedPtrDiff;
        case L::kLongDouble: return std::nullopt;
      }
      return std::nullopt;
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      if (length == L::kNone || length == L::kL) return Kind::kDouble;
      if (length == L::kLongDouble) return Kind::kLongDouble;
      return std::nullopt;
    case 'c':
      if (length == L::kNone) return Kind::kInt;
      if (length == L::kL) return Kind::kWideChar;
      return std::nullopt;
    case 's':
      if (length == L::kNone) return Kind::kString;
      if (length == L::kL) return Kind::kWideString;
      return std::nullopt;
    case 'p':
      if (length == L::kNone) return Kind::kPointer;
      return std::nullopt;
    case 'n':
      if (length == L::kLongDouble) return std::nullopt;
      return Kind::kCountPointer;
    default:
      return std::nullopt;
  }
}

std::optional<uint8_t> flagBit(char c) noexcept {
  switch (c) {
    case '-': return kPrintfFlagMinus;
    case '+': return kPrintfFlagPlus;
    case ' ': return kPrintfFlagSpace;
    case '#': return kPrintfFlagHash;
    case '0': return kPrintfFlagZero;
    case '\'': return kPrintfFlagGrouping;
    default: return std::nullopt;
  }
}

// Reads one conversion. Every read goes through peek(), which answers '\0' at the
// end, so a conversion cut short by the end of the format fails at its next expected character.
class SpecScanner {
 public:
  SpecScanner(std::string_view format, std::size_t pos) noexcept : format_(format), pos_(pos) {}

  std::size_t position() const noexcept { return pos_; }

  // The conversion past a '%' (not "%%"); false when it is invalid.
  bool run(PrintfSpec& spec) noexcept {
    PrintfConversion& conversion = spec.conversion;
    const std::optional<int> valueNumber = argumentNumber();
    if (!valueNumber) return false;
    spec.valueNumber = *valueNumber;
    while (const std::optional<uint8_t> bit = flagBit(peek())) {
      conversion.flags = static_cast<uint8_t>(conversion.flags | *bit);
      ++pos_;
    }
    if (!scanAmount(conversion.width, spec.widthNumber, false)) return false;
    if (peek() == '.') {
      ++pos_;
      if (!scanAmount(conversion.precision, spec.precisionNumber, true)) return false;
    }
    conversion.length = scanLength();
    conversion.conversion = peek();
    const std::optional<Kind> kind = argumentKind(conversion.conversion, conversion.length);
    if (!kind) return false;
    ++pos_;
    spec.kind = *kind;
    // Numbered and unnumbered references never mix within a conversion.
    const bool numbered = spec.valueNumber != 0;
    const auto mixes = [numbered](const PrintfAmount& amount, int number) {
      return amount.kind == PrintfAmount::Kind::kStar && (number != 0) != numbered;
    };
    return !mixes(conversion.width, spec.widthNumber) && !mixes(conversion.precision, spec.precisionNumber);
  }

 private:
  char peek() const noexcept { return pos_ < format_.size() ? format_[pos_] : '\0'; }

  // A decimal number at the current position; nullopt when it does not fit an int.
  std::optional<int> number() noexcept {
    long long value = 0;
    while (isAsciiDigit(peek())) {
      value = value * 10 + (peek() - '0');
      if (value > INT_MAX) return std::nullopt;
      ++pos_;
    }
    return static_cast<int>(value);
  }

  // "n$" at the current position: its number; 0 when there is none (the position is then kept);
  // nullopt when the number is out of range.
  std::optional<int> argumentNumber() noexcept {
    const std::size_t start = pos_;
    if (!isAsciiDigit(peek())) return 0;
    const std::optional<int> value = number();
    if (peek() != '$') {
      pos_ = start;
      return 0;
    }
    ++pos_;
    if (!value || *value < 1 || *value > kPrintfMaxNumberedArgument) return std::nullopt;
    return *value;
  }

  // A width, or a precision after its '.': digits, or a star with an optional "m$".
  bool scanAmount(PrintfAmount& amount, int& starNumber, bool isPrecision) noexcept {
    if (peek() == '*') {
      ++pos_;
      const std::optional<int> number = argumentNumber();
      if (!number) return false;
      amount.kind = PrintfAmount::Kind::kStar;
      starNumber = *number;
      return true;
    }
    if (!isPrecision && !isAsciiDigit(peek())) return true;
    const std::optional<int> value = number();  // a precision of "." alone is 0
    if (!value) return false;
    amount.kind = PrintfAmount::Kind::kGiven;
    amount.value = *value;
    return true;
  }

  PrintfLength scanLength() noexcept {
    const auto take = [this](std::size_t n, PrintfLength length) {
      pos_ += n;
      return length;
    };
    switch (peek()) {
      case 'h': return format_.substr(pos_, 2) == "hh" ? take(2, PrintfLength::kHH) : take(1, PrintfLength::kH);
      case 'l': return format_.substr(pos_, 2) == "ll" ? take(2, PrintfLength::kLL) : take(1, PrintfLength::kL);
      case 'j': return take(1, PrintfLength::kJ);
      case 'z': return take(1, PrintfLength::kZ);
      case 't': return take(1, PrintfLength::kT);
      case 'L': return take(1, PrintfLength::kLongDouble);
      default: return PrintfLength::kNone;
    }
  }

  std::string_view format_;
  std::size_t pos_;
};

// One pass over the whole format, placing every conversion's arguments in the list.
class Scanner {
 public:
  explicit Scanner(std::string_view format) : format_(format) {}

  std::optional<PrintfFormat> run() {
    std::size_t literalStart = 0;
    while (pos_ < format_.size()) {
      if (format_[pos_] != '%') {
        ++pos_;
        continue;
      }
      addLiteral(literalStart, pos_);
      ++pos_;
      if (pos_ < format_.size() && format_[pos_] == '%') {
        addLiteral(pos_, pos_ + 1);  // "%%" stands for its second '%'
        literalStart = ++pos_;
        continue;
      }
      PrintfSpec spec;
      if (!scanPrintfSpec(format_, pos_, spec) || !addConversion(spec)) return std::nullopt;
      literalStart = pos_;
    }
    addLiteral(literalStart, pos_);
    if (!resolveArguments()) return std::nullopt;
    return std::move(result_);
  }

 private:
  enum class Slot : uint8_t { kWidth, kPrecision, kValue };

  // One argument a conversion takes: numbered (1-based) or, with number 0, the next one.
  struct Reference {
    std::size_t piece;
    Slot slot;
    int number;
    Kind kind;
  };

  void addLiteral(std::size_t from, std::size_t to) {
    if (to <= from) return;
    PrintfPiece piece;
    piece.literal = format_.substr(from, to - from);
    result_.pieces.push_back(piece);
  }

  // Appends the conversion and its references: star width, star precision, then the value.
  bool addConversion(const PrintfSpec& spec) {
    const std::size_t piece = result_.pieces.size();
    if (spec.conversion.width.kind == PrintfAmount::Kind::kStar) {
      references_.push_back({piece, Slot::kWidth, spec.widthNumber, Kind::kInt});
    }
    if (spec.conversion.precision.kind == PrintfAmount::Kind::kStar) {
      references_.push_back({piece, Slot::kPrecision, spec.precisionNumber, Kind::kInt});
    }
    references_.push_back({piece, Slot::kValue, spec.valueNumber, spec.kind});
    PrintfPiece added;
    added.isConversion = true;
    added.conversion = spec.conversion;
    result_.pieces.push_back(added);
    // Numbered and unnumbered references never mix across the format.
    const bool numbered = spec.valueNumber != 0;
    bool& sawOther = numbered ? sawUnnumbered_ : sawNumbered_;
    if (sawOther) return false;
    (numbered ? sawNumbered_ : sawUnnumbered_) = true;
    return true;
  }

  int& argumentSlot(const Reference& r) noexcept {
    PrintfConversion& conversion = result_.pieces[r.piece].conversion;
    switch (r.slot) {
      case Slot::kWidth: return conversion.width.argument;
      case Slot::kPrecision: return conversion.precision.argument;
      case Slot::kValue: break;
    }
    return conversion.argument;
  }

  bool resolveArguments() {
    result_.numbered = sawNumbered_;
    std::vector<std::optional<Kind>> kinds;
    for (const Reference& r : references_) {
      const std::size_t index = r.number != 0 ? static_cast<std::size_t>(r.number - 1) : kinds.size();
      if (index >= kinds.size()) kinds.resize(index + 1);
      if (kinds[index] && *kinds[index] != r.kind) return false;
      kinds[index] = r.kind;
      argumentSlot(r) = static_cast<int>(index);
    }
    result_.arguments.reserve(kinds.size());
    for (const std::optional<Kind>& kind : kinds) {
      if (!kind) return false;  // a numbered argument that no conversion names
      result_.arguments.push_back(*kind);
    }
    return true;
  }

  std::string_view format_;
  std::size_t pos_ = 0;
  PrintfFormat result_;
  std::vector<Reference> references_;
  bool sawNumbered_ = false;
  bool sawUnnumbered_ = false;
};

}  // namespace

std::string_view printfLengthText(PrintfLength length) noexcept {
  switch (length) {
    case PrintfLength::kNone: return "";
    case PrintfLength::kHH: return "hh";
    case PrintfLength::kH: return "h";
    case PrintfLength::kL: return "l";
    case PrintfLength::kLL: return "ll";
    case PrintfLength::kJ: return "j";
    case PrintfLength::kZ: return "z";
    case PrintfLength::kT: return "t";
    case PrintfLength::kLongDouble: return "L";
  }
  return "";
}

bool scanPrintfSpec(std::string_view format, std::size_t& pos, PrintfSpec& spec) noexcept {
  const std::size_t start = pos == 0 ? 0 : pos - 1;
  // Most conversions are a bare letter ("%d", "%s"): no flags, amounts or length to read.
  if (pos < format.size()) {
    const char conversion = format[pos];
    if (const std::optional<Kind> kind = argumentKind(conversion, PrintfLength::kNone)) {
      spec.conversion.conversion = conversion;
      spec.kind = *kind;
      ++pos;
      spec.conversion.text = format.substr(start, pos - start);
      return true;
    }
  }
  SpecScanner scanner(format, pos);
  const bool valid = scanner.run(spec);
  pos = scanner.position();
  if (valid) spec.conversion.text = format.substr(start, pos - start);
  return valid;
}

std::optional<PrintfFormat> scanPrintfFormat(std::string_view format) { return Scanner(format).run(); }

}  // namespace tamsel
