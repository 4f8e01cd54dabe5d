#include "platform/CommaLocale.h"
#include "trace/LineBuilder.h"
#include "trace/RecordTime.h"
#include "trace/ValueText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using tamsel::trace::hexDump;
using tamsel::trace::variableValueText;

std::string textOf(const char* type, const void* value, std::size_t size) {
  return variableValueText(type, static_cast<const unsigned char*>(value), size);
}

TEST(VariableValueText, NumbersAtTheirTypesWidth) {
  const int32_t minusSeven = -7;
  const uint32_t big = 4000000000u;
  const uint8_t two = 2;
  const int64_t longValue = -5000000000;
  const uint64_t ulongValue = 18000000000000000000u;
  const int8_t minusOne = -1;
  const int16_t minusShort = -300;
  const uint16_t ushortValue = 65000;
  const float half = 0.5f;
  const double third = 1.0 / 3.0;
  EXPECT_EQ(textOf("int", &minusSeven, 4), "-7");
  EXPECT_EQ(textOf("unsigned int", &big, 4), "4000000000");
  EXPECT_EQ(textOf("bool", &two, 1), "2");
  EXPECT_EQ(textOf("long", &longValue, 8), "-5000000000");
  EXPECT_EQ(textOf("long long", &longValue, 8), "-5000000000");
  EXPECT_EQ(textOf("unsigned long", &ulongValue, 8), "18000000000000000000");
  EXPECT_EQ(textOf("unsigned long long", &ulongValue, 8), "18000000000000000000");
  EXPECT_EQ(textOf("char", &minusOne, 1), "-1");
  EXPECT_EQ(textOf("unsigned char", &minusOne, 1), "255");
  EXPECT_EQ(textOf("short", &minusShort, 2), "-300");
  EXPECT_EQ(textOf("unsigned short", &ushortValue, 2), "65000");
  EXPECT_EQ(textOf("float", &half, 4), "0.500000");
  EXPECT_EQ(textOf("double", &third, 8), "0.333333");
  // The width comes from the type, not from the size.
  EXPECT_EQ(textOf("unsigned char", &big, 4), std::to_string(big & 0xFF));
}

TEST(VariableValueText, FloatIgnoresTheThreadsLocale) {
  locale_t comma = tamsel::testing::commaDecimalLocale();
  ASSERT_NE(comma, static_cast<locale_t>(nullptr));
  tamsel::testing::ThreadLocaleScope scope(comma);
  const double value = 2.25;
  EXPECT_EQ(textOf("double", &value, 8), "2.250000");
}

TEST(VariableValueText, PointerCstrAndHexDump) {
  void* pointer = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(textOf("void*", &pointer, sizeof pointer), "0x1234");
  EXPECT_EQ(textOf("cstr", "abc", 3), "abc");
  EXPECT_EQ(textOf("cstr", "ab\0cd", 5), "ab");
  EXPECT_EQ(textOf("cstr", "", 0), "");
  EXPECT_EQ(textOf("cstr", "a\"b", 3), "a\"b");
  const unsigned char bytes[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(textOf("Int", bytes, 6), "<AABBCCDD EEFF>");
  EXPECT_EQ(textOf("struct point", bytes, 4), "<AABBCCDD>");
}

TEST(HexDump, BlankBeforeEveryFourthByte) {
  const unsigned char bytes[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x1E, 0, 0, 0, 0x80};
  EXPECT_EQ(hexDump(bytes, 5), "<0A0B0C0D 1E>");
  EXPECT_EQ(hexDump(bytes, 9), "<0A0B0C0D 1E000000 80>");
  EXPECT_EQ(hexDump(bytes, 0), "<>");
}

TEST(JsonEscaping, EveryControlByteQuoteAndBackslash) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\\b\"c", "a\\\\b\\\"c"},
      {"line1\nline2\ttab\r", "line1\\nline2\\ttab\\r"},
      {std::string("\b\f\x01\x1f", 4), "\\b\\f\\u0001\\u001f"},
      {std::string("nul\0in", 6), "nul\\u0000in"},
      {"\xff\xfe invalid utf-8 and \x7f", "\xff\xfe invalid utf-8 and \x7f"},
  };
  for (const auto& [raw, escaped] : cases) {
    std::string out;
    tamsel::trace::LineBuilder(out).jsonEscaped(raw);
    EXPECT_EQ(out, escaped);
  }
}

TEST(LineBuilderNumbers, Padding) {
  std::string out;
  tamsel::trace::LineBuilder(out).padded(42000, 9).text("|").padded(7, 0).text("|").number(-12);
  EXPECT_EQ(out, "000042000|7|-12");
}

// "%02d:%02d:%02d.%06d" of localtime_r's fields, as the clock text was always built.
std::string clockByPrintf(int64_t seconds, int32_t microseconds) {
  const auto time = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06d", local.tm_hour, local.tm_min, local.tm_sec, microseconds);
  return text;
}

TEST(ClockText, IsLocalTimeOfDayAcrossSecondMinuteDstAndZoneEdges) {
  struct Zone {
    const char* tz;
    int64_t edge;  // a DST change, or a day's end
  };
  // POSIX rules, so that no time-zone database is needed.
  const Zone zones[] = {
      {"UTC0", 1640995199},                               // 2021-12-31 23:59:59
      {"EST5EDT,M3.2.0,M11.1.0", 1615705200},             // spring forward, 02:00 to 03:00
      {"EST5EDT,M3.2.0,M11.1.0", 1636264800},             // fall back, 02:00 to 01:00
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1635642000},         // fall back, 03:00 to 02:00
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 1617462000},   // half an hour back
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", 1633188600},   // half an hour forward
      {"<+0545>-5:45", 1640995199},                       // a zone off by minutes
  };
  for (const Zone& zone : zones) {
    ::setenv("TZ", zone.tz, 1);
    ::tzset();
    // Readings in and out of order, as records from several threads reach the trace queue.
    const int64_t offsets[] = {-3601, -61, -60, -1, -1, 0, 0, 1, -2, 59, 60, 3600, 3599, 86400};
    for (const int64_t offset : offsets) {
      for (const int32_t microseconds : {0, 1, 42, 999999}) {
        const tamsel::trace::RecordTime reading{zone.edge + offset, microseconds};
        EXPECT_EQ(tamsel::trace::clockText(reading).text(), clockByPrintf(reading.seconds, microseconds))
            << zone.tz << " at " << reading.seconds;
      }
    }
  }
}

}  // namespace
