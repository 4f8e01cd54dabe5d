#include "common/PosixFormat.h"
#include "common/PosixLocale.h"
#include "common/PrintfFormatter.h"
#include "common/PrintfPlan.h"
#include "platform/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The cases are formats the compiler rightly warns about: flags that glibc ignores, its null
// text, numbered arguments, the ' flag.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace tamsel {
namespace {

// What formatPrintf and glibc's vsnprintf (in the POSIX locale) give for one format.
struct Formatted {
  std::string ours;
  std::string glibc;
};

std::string into(int (*formatting)(char*, std::size_t, const char*, va_list), const char* format, va_list args) {
  char buffer[512];
  const int length = formatting(buffer, sizeof buffer, format, args);
  if (length < 0) return "<failed>";
  return std::string(buffer, static_cast<std::size_t>(length) < sizeof buffer ? static_cast<std::size_t>(length) : 0);
}

__attribute__((format(printf, 3, 0))) int glibc(char* buffer, std::size_t size, const char* format, va_list args) {
  PosixLocaleScope posix;
  return std::vsnprintf(buffer, size, format, args);
}

__attribute__((format(printf, 1, 2))) Formatted both(const char* format, ...) {
  va_list args;
  va_list copy;
  va_start(args, format);
  va_copy(copy, args);
  Formatted result{into(formatPrintf, format, args), into(glibc, format, copy)};
  va_end(copy);
  va_end(args);
  return result;
}

struct EdgeCase {
  Formatted formatted;
  const char* expected;
};

TEST(PrintfFormatter, GivesGlibcsTextForEveryEdge) {
  int count = -1;
  const EdgeCase cases[] = {
      {both("frame %d sent, %d queued", 17, 3), "frame 17 sent, 3 queued"},
      {both("%d|%i|%ld|%lld", INT_MIN, INT_MAX, LONG_MIN, LLONG_MAX),
       "-2147483648|2147483647|-9223372036854775808|9223372036854775807"},
      {both("%u|%lu|%zu|%jd|%td", UINT_MAX, ULONG_MAX, SIZE_MAX, INTMAX_MIN, PTRDIFF_MIN),
       "4294967295|18446744073709551615|18446744073709551615|-9223372036854775808|-9223372036854775808"},
      {both("%hhd|%hhu|%hd|%hu|%hhx", 300, -1, 70000, -1, 0x1ff), "44|255|4464|65535|ff"},
      {both("%x|%X|%o|%#x|%#X|%#o", 0xbeefu, 0xbeefu, 8u, 255u, 255u, 8u), "beef|BEEF|10|0xff|0XFF|010"},
      {both("[%5d][%-5d][%05d][%-05d][%+d][% d][%+ d]", 42, 42, -42, -42, 42, 42, 42),
       "[   42][42   ][-0042][-42  ][+42][ 42][+42]"},
      // Precision 0 with 0 prints no digit; '#' with 0.
      {both("[%.0d][%+.0d][% .0d][%5.0d][%.0x][%#.0x][%#.0o][%#x][%#o]", 0, 0, 0, 0, 0u, 0u, 0u, 0u, 0u),
       "[][+][ ][     ][][][0][0][0]"},
      {both("[%.3d][%05.3d][%#.3o][%#3o][%#08x][%.10u]", -7, -42, 8u, 8u, 255u, 5u),
       "[-007][ -042][010][010][0x0000ff][0000000005]"},
      {both("[%*d][%-*d][%*d][%.*d][%.*d]", 4, 1, 4, 2, -4, 3, 3, 4, -1, 5), "[   1][2   ][3   ][004][5]"},
      {both("[%c][%3c][%-3c][%03c]", 'a', 'b', 'c', 'd'), "[a][  b][c  ][  d]"},
      {both("[%s][%.2s][%5s][%-5s|][%05s]", "text", "text", "ab", "ab", "ab"), "[text][te][   ab][ab   |][   ab]"},
      // A null %s is "(null)" unless the precision is shorter than that.
      {both("[%s][%.3s][%.6s][%8s][%-8.1s]", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
            static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)),
       "[(null)][][(null)][  (null)][        ]"},
      {both("[%p][%8p][%-8p][%p]", static_cast<void*>(nullptr), static_cast<void*>(nullptr),
            static_cast<void*>(nullptr), reinterpret_cast<void*>(0xbeef)),
       "[(nil)][   (nil)][(nil)   ][0xbeef]"},
      {both("[%f][%.2f][%010.3f][%-+10.2e][%E][%.0f][%.0f][%f]", 3.14159, 2.675, -3.14159, -12345.678, 1e-300, 0.5,
            2.5, -0.0),
       "[3.141590][2.67][-00003.142][-1.23e+04 ][1.000000E-300][0][2][-0.000000]"},
      {both("[%g][%G][%.0g][%g][%g][%010g][%.3g]", 1e-5, 1e20, 0.5, 100000.0, 1e6, -2.5, 1234.5),
       "[1e-05][1E+20][0.5][100000][1e+06][-0000002.5][1.23e+03]"},
      {both("100%% sure"), "100% sure"},
      {both("[%f][%05f][%+F][% e][%-6G|][%.0f][%.0f]", HUGE_VAL, -HUGE_VAL, HUGE_VAL, NAN, -NAN, 1e22, 1e300),
       "[inf][ -inf][+INF][ nan][-NAN  |][10000000000000000000000][10000000000000000525047602552044202487044"
       "6858110815915491585411551180245798890819578637137508044786404370444383288387817694252323536043057564"
       "4792184786706982848387200926575803737830233794788090059368953234970799945081119038967640880074652742"
       "780142494579258788820056842838115669472196386865459400540160]"},
      // Handed over: grouping, %a, long double, wide text, #g, numbered arguments, %n.
      {both("%'d|%a|%Lf|%ls|%lc|%#g", 1234567, 1.0, 1.5L, L"wide", static_cast<wint_t>('w'), 1.0),
       "1234567|0x1p+0|1.500000|wide|w|1.00000"},
      {both("%2$s %1$d%3$n", 7, "seven", &count), "seven 7"},
  };
  for (const EdgeCase& c : cases) {
    EXPECT_EQ(c.formatted.ours, c.expected);
    EXPECT_EQ(c.formatted.glibc, c.expected);  // the table itself is glibc's
  }
  EXPECT_EQ(count, 7);
}

__attribute__((format(printf, 3, 4))) int formatInto(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = formatPrintf(buffer, size, format, args);
  va_end(args);
  return length;
}

TEST(PrintfFormatter, CutsTheTextAsVsnprintfDoes) {
  struct Cut {
    std::size_t size;
    const char* buffer;  // what the buffer holds afterwards
  };
  for (const Cut& cut : {Cut{0, "xxxxxxxx"}, Cut{1, ""}, Cut{4, "ab1"}, Cut{9, "ab12345c"}, Cut{10, "ab12345cd"}}) {
    char buffer[] = "xxxxxxxx\0x";
    EXPECT_EQ(formatInto(buffer, cut.size, "ab%dcd", 12345), 9) << cut.size;
    EXPECT_STREQ(buffer, cut.buffer) << cut.size;
  }
  char buffer[8];
  EXPECT_EQ(formatInto(buffer, sizeof buffer, "%s%s", std::string(1 << 20, 'a').c_str(), "b"), (1 << 20) + 1);
  EXPECT_STREQ(buffer, "aaaaaaa");
}

__attribute__((format(printf, 1, 2))) std::string posixText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  const bool formatted = formatPosix(text, format, args);
  va_end(args);
  return formatted ? text : "<failed>";
}

TEST(PrintfFormatter, MessagesLongerThanTheStackBufferAreWhole) {
  const std::string longText(1000, 'x');
  EXPECT_EQ(posixText("[%s] %d", longText.c_str(), -5), "[" + longText + "] -5");
  EXPECT_EQ(posixText("%300d|%.2f", 1, 2.5).size(), 300 + 5);
}

TEST(PrintfFormatter, IgnoresTheThreadsLocale) {
  const locale_t comma = testing::commaDecimalLocale();
  if (comma == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no comma-decimal locale on this system";
  testing::ThreadLocaleScope scope(comma);
  EXPECT_EQ(posixText("%.1f %g %'d %a", 2.5, 0.25, 1234567, 0.5), "2.5 0.25 1234567 0x1p-1");
}

// A call of numbers only is stored straight (storeNumbers) and formatted later; in a buffer large
// enough for any such text it is formatted without checks. Either way the buffer holds what
// vsnprintf leaves there, up to its last byte.
__attribute__((format(printf, 4, 5))) std::vector<char> storedAndFormatted(std::size_t size, std::vector<char> buffer,
                                                                            int* length, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const PrintfPlan* plan = printfPlanFor(format);
  std::vector<uint64_t> slots(PrintfCapture::kMaxArguments);
  if (plan == nullptr || !plan->numbersOnly) {
    *length = -2;
  } else {
    *length = formatCaptured(buffer.data(), size, storeNumbers(*plan, args, slots.data()));
  }
  va_end(args);
  return buffer;
}

TEST(PrintfFormatter, AStoredCallOfNumbersLeavesTheBufferAsVsnprintfDoesInEverySize) {
  const char* const format = "[%d|%u|%lld|%zu|%ld]";
  const std::vector<char> untouched(200, 'x');
  for (std::size_t size = 0; size < untouched.size(); ++size) {
    int ours = 0;
    const std::vector<char> stored =
        storedAndFormatted(size, untouched, &ours, format, INT_MIN, UINT_MAX, LLONG_MIN, SIZE_MAX, LONG_MIN);
    std::vector<char> expected = untouched;
    const int theirs = std::snprintf(expected.data(), size, format, INT_MIN, UINT_MAX, LLONG_MIN, SIZE_MAX, LONG_MIN);
    ASSERT_EQ(ours, theirs) << size;
    ASSERT_EQ(stored, expected) << size;
  }
}

// Scans are kept by the format's address, but a format in a buffer the caller rewrites must be
// scanned again: each text is formatted as it reads at the call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
TEST(PrintfFormatter, AFormatRewrittenInPlaceIsFormattedAsItNowReads) {
  char format[32] = "%d-%s";
  EXPECT_EQ(both(format, 7, "a").ours, "7-a");
  std::strcpy(format, "%s+%d");  // same address
  EXPECT_EQ(both(format, "b", 8).ours, "b+8");
  std::strcpy(format, "%lc%d");  // one handed to vsnprintf
  const Formatted handed = both(format, L'x', 9);
  EXPECT_EQ(handed.ours, handed.glibc);
  std::strcpy(format, "%d%%");
  EXPECT_EQ(both(format, 10).ours, "10%");
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace tamsel
