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


// One pass over the format. Every read goes through peek(), which answers '\0' at the end, so a
// conversion cut short by the end of the format fails at its next expected character.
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
      const std::size_t start = pos_++;
      if (peek() == '%') {
        addLiteral(pos_, pos_ + 1);  // "%%" stands for its second '%'
        literalStart = ++pos_;
        continue;
      }
      PrintfPiece piece;
      piece.isConversion = true;
      if (!scanConversion(piece.conversion, result_.pieces.size())) return std::nullopt;
      piece.conversion.text = format_.substr(start, pos_ - start);
      result_.pieces.push_back(piece);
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

  char peek() const noexcept { return pos_ < format_.size() ? format_[pos_] : '\0'; }

  void addLiteral(std::size_t from, std::size_t to) {
    if (to <= from) return;
    PrintfPiece piece;
    piece.literal = format_.substr(from, to - from);
    result_.pieces.push_back(piece);
  }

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
  bool scanAmount(PrintfAmount& amount, std::size_t piece, Slot slot) {
    if (peek() == '*') {
      ++pos_;
      const std::optional<int> starNumber = argumentNumber();
      if (!starNumber) return false;
      amount.kind = PrintfAmount::Kind::kStar;
      references_.push_back({piece, slot, *starNumber, Kind::kInt});
      return true;
    }
    if (slot == Slot::kWidth && !isAsciiDigit(peek())) return true;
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

  // Scans one conversion, which becomes result_.pieces[piece]; the position is past its '%'.
  bool scanConversion(PrintfConversion& conversion, std::size_t piece) {
    const std::size_t firstReference = references_.size();
    const std::optional<int> valueNumber = argumentNumber();
    if (!valueNumber) return false;
    while (const std::optional<uint8_t> bit = flagBit(peek())) {
      conversion.flags = static_cast<uint8_t>(conversion.flags | *bit);
      ++pos_;
    }
    if (!scanAmount(conversion.width, piece, Slot::kWidth)) return false;
    if (peek() == '.') {
      ++pos_;
      if (!scanAmount(conversion.precision, piece, Slot::kPrecision)) return false;
    }
    conversion.length = scanLength();
    conversion.conversion = peek();
    const std::optional<Kind> kind = argumentKind(conversion.conversion, conversion.length);
    if (!kind) return false;
    ++pos_;
    references_.push_back({piece, Slot::kValue, *valueNumber, *kind});
    // Numbered and unnumbered references never mix, within a conversion or across the format.
    const bool numbered = *valueNumber != 0;
    for (std::size_t i = firstReference; i < references_.size(); ++i) {
      if ((references_[i].number != 0) != numbered) return false;
    }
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

std::optional<PrintfFormat> scanPrintfFormat(std::string_view format) { return Scanner(format).run(); }

}  // namespace tamsel
