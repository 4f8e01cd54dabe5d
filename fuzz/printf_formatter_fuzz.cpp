// Differential check of formatPrintf, and of a call captured and formatted later, against
// glibc's vsnprintf in the POSIX locale: the same result, the same bytes in the buffer (whatever
// its size), the same counts stored by %n.
//
// Input: the first byte picks how the format is made: from the bytes that follow, as written
// (any text the scanner accepts), or built conversion by conversion from five bytes each (flags,
// width, precision, length modifier, conversion), which reaches every combination quickly. The
// bytes after the format give the buffer size and the arguments' values.
#include "common/PosixLocale.h"
#include "common/PrintfFormat.h"
#include "common/PrintfFormatter.h"
#include "common/PrintfPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using tamsel::PrintfArgumentKind;

// Arguments beyond this are not generated: each is passed in one of three ABI classes, and every
// sequence of classes is its own call.
constexpr std::size_t kMostArguments = 5;
// Digit runs longer than this would make vsnprintf pad for seconds.
constexpr std::size_t kLongestNumber = 4;

// The fuzz bytes, read one at a time; zeros once they run out.
class Bytes {
 public:
  Bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint64_t next64() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | next();
    return value;
  }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::string builtFormat(Bytes& bytes) {
  static constexpr const char* kFlags[] = {"", "", "-", "+", " ", "#", "0", "-0", "+0", "#0", "- +", "'", "#-"};
  static constexpr const char* kLengths[] = {"", "", "", "hh", "h", "l", "ll", "j", "z", "t", "L"};
  static constexpr char kConversions[] = "diouxXcspfFeEgGaAn%diuxsm";
  static constexpr const char* kLiterals[] = {"", "x", " sent, ", "%%", "\n", "\xc3\xa9"};
  std::string format;
  const int conversions = bytes.next() % (kMostArguments + 1);
  for (int i = 0; i < conversions; ++i) {
    format += kLiterals[bytes.next() % std::size(kLiterals)];
    format += '%';
    format += kFlags[bytes.next() % std::size(kFlags)];
    const uint8_t width = bytes.next();
    if (width >= 200) format += '*';
    else if (width >= 100) format += std::to_string(width - 100);
    const uint8_t precision = bytes.next();
    if (precision >= 220) format += ".*";
    else if (precision >= 200) format += ".";
    else if (precision >= 100) format += "." + std::to_string(precision - 100);
    format += kLengths[bytes.next() % std::size(kLengths)];
    format += kConversions[bytes.next() % (sizeof kConversions - 1)];
  }
  format += kLiterals[bytes.next() % std::size(kLiterals)];
  return format;
}

std::string writtenFormat(Bytes& bytes) {
  std::string format;
  while (!bytes.empty()) {
    const auto c = static_cast<char>(bytes.next());
    if (c == '\0') break;
    format += c;
  }
  return format;
}

bool hasLongNumber(const std::string& format) {
  std::size_t run = 0;
  for (const char c : format) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > kLongestNumber) return true;
  }
  return false;
}

// One argument, in its ABI class: what the callee's va_arg reads of its kind.
struct Argument {
  enum class Class : uint8_t { kInteger, kDouble, kLongDouble } cls = Class::kInteger;
  uint64_t integer = 0;  // integers, pointers
  double real = 0;
  long double longReal = 0;
  bool countTarget = false;  // %n: `integer` is the index of its target, resolved per implementation
};

// Storage the pointers of the arguments point into; one per implementation, for %n.
struct Targets {
  alignas(8) unsigned char counts[kMostArguments][8] = {};
};

const char* const kStrings[] = {"", "abc", "frame", "a much longer text than the rest, to cross small buffers",
                                "\xff\xfe", "%d"};
const wchar_t* const kWideStrings[] = {L"", L"abc", L"\u00e9"};

// A value of the kind from the fuzz bytes; star widths and precisions are kept small.
Argument makeArgument(PrintfArgumentKind kind, bool amount, Bytes& bytes, std::size_t index) {
  Argument a;
  const uint64_t raw = bytes.next64();
  switch (kind) {
    case PrintfArgumentKind::kDouble: {
      a.cls = Argument::Class::kDouble;
      // Mostly ordinary numbers, sometimes any bit pattern (NaNs, infinities, subnormals).
      const uint8_t shape = bytes.next();
      if (shape < 128) {
        a.real = static_cast<double>(static_cast<int64_t>(raw)) / std::pow(10.0, shape % 24);
      } else {
        std::memcpy(&a.real, &raw, sizeof a.real);
      }
      return a;
    }
    case PrintfArgumentKind::kLongDouble:
      a.cls = Argument::Class::kLongDouble;
      a.longReal = static_cast<long double>(static_cast<int64_t>(raw)) / 7.0L;
      return a;
    case PrintfArgumentKind::kString:
      a.integer = (raw % 8) == 7 ? 0 : reinterpret_cast<uintptr_t>(kStrings[raw % std::size(kStrings)]);
      return a;
    case PrintfArgumentKind::kWideString:
      a.integer = (raw % 4) == 3 ? 0 : reinterpret_cast<uintptr_t>(kWideStrings[raw % std::size(kWideStrings)]);
      return a;
    case PrintfArgumentKind::kCountPointer:
      a.integer = index;
      a.countTarget = true;
      return a;
    default: break;
  }
  if (amount) {
    a.integer = static_cast<uint64_t>(static_cast<int64_t>(raw % 401) - 200);
  } else {
    // Edges of every width often, any value otherwise.
    static constexpr uint64_t kEdges[] = {0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff,
                                          0x80000000, 0xffffffff, 0x7fffffffffffffff, 0x8000000000000000,
                                          ~uint64_t{0}};
    a.integer = (raw >> 56) < 64 ? kEdges[raw % std::size(kEdges)] : raw;
  }
  return a;
}

// Calls `format` with the arguments, each as its class, through a variadic call.
template <class Formatter, class... Values>
int callWith(Formatter formatter, const std::vector<Argument>& args, std::size_t i, Values... values) {
  if (i == args.size() || i == kMostArguments) return formatter(values...);
  if constexpr (sizeof...(Values) < kMostArguments) {
    const Argument& a = args[i];
    switch (a.cls) {
      case Argument::Class::kInteger: return callWith(formatter, args, i + 1, values..., a.integer);
      case Argument::Class::kDouble: return callWith(formatter, args, i + 1, values..., a.real);
      case Argument::Class::kLongDouble: return callWith(formatter, args, i + 1, values..., a.longReal);
    }
  }
  return -2;
}

using Formatting = int (*)(char*, std::size_t, const char*, va_list);

__attribute__((format(printf, 3, 0))) int glibcInPosixLocale(char* buffer, std::size_t size, const char* format,
                                                               va_list args) {
  tamsel::PosixLocaleScope posix;
  return std::vsnprintf(buffer, size, format, args);
}

// The trace's deferred path: the arguments captured at the call, the text made later from the
// stored copy, after the caller's format is gone. Formats that cannot be captured are formatted at
// once, as the trace does.
__attribute__((format(printf, 3, 0))) int capturedThenFormatted(char* buffer, std::size_t size, const char* format,
                                                                  va_list args) {
  std::string call(format);
  const tamsel::PrintfPlan* plan = tamsel::printfPlanFor(call.c_str());
  std::vector<uint64_t> stored;
  tamsel::PrintfCall made{};
  if (plan != nullptr && plan->numbersOnly) {
    // The common call, its arguments stored straight.
    stored.resize(plan->arguments.size() + 1);
    made = tamsel::storeNumbers(*plan, args, stored.data());
  } else {
    tamsel::PrintfCapture capture;
    if (!capture.take(plan, call.c_str(), args)) return tamsel::formatPrintf(buffer, size, format, args);
    stored.resize(capture.storedSize() / sizeof(uint64_t) + 1);
    made = capture.storeInto(stored.data(), call.c_str());
  }
  std::fill(call.begin(), call.end(), '%');
  return tamsel::formatCaptured(buffer, size, made);
}

template <Formatting formatting>
int variadic(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = formatting(buffer, size, format, args);
  va_end(args);
  return result;
}

struct Outcome {
  int result = 0;
  std::vector<char> buffer;
  Targets targets;
};

template <Formatting formatting>
Outcome run(const std::string& format, std::vector<Argument> args, std::size_t size) {
  Outcome outcome;
  outcome.buffer.assign(size + 16, '\x5a');
  for (Argument& a : args) {
    if (a.countTarget) a.integer = reinterpret_cast<uintptr_t>(outcome.targets.counts[a.integer]);
  }
  auto formatter = [&](auto... values) {
    return variadic<formatting>(outcome.buffer.data(), size, format.c_str(), values...);
  };
  outcome.result = callWith(formatter, args, 0);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const std::string format = bytes.next() % 4 == 0 ? writtenFormat(bytes) : builtFormat(bytes);
  if (hasLongNumber(format)) return 0;
  // Only formats with defined behaviour can be given arguments of the right kinds.
  const std::optional<tamsel::PrintfFormat> scanned = tamsel::scanPrintfFormat(format);
  if (!scanned || scanned->arguments.size() > kMostArguments) return 0;
  std::vector<bool> isAmount(scanned->arguments.size(), false);
  for (const tamsel::PrintfPiece& piece : scanned->pieces) {
    if (!piece.isConversion) continue;
    for (const tamsel::PrintfAmount* amount : {&piece.conversion.width, &piece.conversion.precision}) {
      if (amount->kind != tamsel::PrintfAmount::Kind::kStar) continue;
      isAmount[static_cast<std::size_t>(amount->argument)] = true;
    }
  }
  std::vector<Argument> args;
  for (std::size_t i = 0; i < scanned->arguments.size(); ++i) {
    args.push_back(makeArgument(scanned->arguments[i], isAmount[i], bytes, i));
  }
  const std::size_t bufferSize = bytes.next() % 2 == 0 ? 4096 : bytes.next() % 80;

  const Outcome expected = run<glibcInPosixLocale>(format, args, bufferSize);
  const struct {
    const char* name;
    Outcome outcome;
  } actuals[] = {{"formatPrintf", run<tamsel::formatPrintf>(format, args, bufferSize)},
                 {"captured", run<capturedThenFormatted>(format, args, bufferSize)}};
  for (const auto& [name, actual] : actuals) {
    if (expected.result != actual.result || expected.buffer != actual.buffer ||
        std::memcmp(expected.targets.counts, actual.targets.counts, sizeof expected.targets.counts) != 0) {
      std::fprintf(stderr, "format \"%s\" size %zu: vsnprintf %d \"%.*s\", %s %d \"%.*s\"\n", format.c_str(),
                   bufferSize, expected.result, static_cast<int>(std::min<std::size_t>(bufferSize, 200)),
                   expected.buffer.data(), name, actual.result,
                   static_cast<int>(std::min<std::size_t>(bufferSize, 200)), actual.buffer.data());
      std::abort();
    }
  }
  return 0;
}
