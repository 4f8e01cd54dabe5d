#include "platform/CommaLocale.h"
#include "platform/UnifiedLog.h"
#include "platform/UnifiedLogTesting.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::platform {
namespace {

using testing::UnifiedLogCapture;
using testing::UnifiedLogEntry;

class UnifiedLogTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::setUnifiedLogCapture(UnifiedLogCapture::kInsteadOfJournal); }
  void TearDown() override {
    testing::setUnifiedLogCapture(UnifiedLogCapture::kOff);
    testing::setUnifiedLogDebugEnabled(false);
    testing::setUnifiedLogPrivateDataEnabled(false);
    unifiedLogActivity(nullptr);
  }

  // The text of the one entry a default-type write of the format gives; "(nothing)" when the
  // write gives no entry.
  __attribute__((format(printf, 1, 2))) static std::string written(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = writtenv(format, args);
    va_end(args);
    return text;
  }
  // The same for formats the compiler's ISO checks refuse: POSIX forms, invalid formats, null
  // string arguments.
  static std::string writtenUnchecked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = writtenv(format, args);
    va_end(args);
    return text;
  }

 private:
  __attribute__((format(printf, 1, 0))) static std::string writtenv(const char* format, va_list args) {
    QzTraceOSLogWritev(unifiedLogDefaultHandle(), kQzTraceOSLogTypeDefault, format, args);
    std::vector<UnifiedLogEntry> entries = testing::takeUnifiedLogEntries();
    if (entries.empty()) return "(nothing)";
    EXPECT_EQ(entries.size(), 1u);
    return entries.front().text;
  }
};

TEST_F(UnifiedLogTest, FormatsIntegersLikePrintf) {
  EXPECT_EQ(written("%d %i %u %x %X %o %c", -7, 8, 9u, 255u, 255u, 8u, 'q'), "-7 8 9 ff FF 10 q");
  EXPECT_EQ(written("[%5d][%-5d][%05d][%.3d][%+d][% d][%#x][%#o]", 42, 42, 42, 42, 42, 42, 255u, 8u),
            "[   42][42   ][00042][042][+42][ 42][0xff][010]");
  EXPECT_EQ(written("%p", reinterpret_cast<void*>(std::uintptr_t{0x1234})), "0x1234");
  EXPECT_EQ(written("100%% of %d", 3), "100% of 3");
  EXPECT_EQ(written("no conversions"), "no conversions");
  EXPECT_EQ(written("%s", ""), "<private>");
}

TEST_F(UnifiedLogTest, ReadsEachArgumentWithItsLengthModifier) {
  EXPECT_EQ(written("%hhd %hhu %hd %hu", 300, 257, 70000, 65537), "44 1 4464 1");
  EXPECT_EQ(written("%ld %lu", LONG_MIN, ULONG_MAX), "-9223372036854775808 18446744073709551615");
  EXPECT_EQ(written("%lld %llx", LLONG_MIN, ULLONG_MAX), "-9223372036854775808 ffffffffffffffff");
  EXPECT_EQ(written("%jd %ju", INTMAX_MIN, UINTMAX_MAX), "-9223372036854775808 18446744073709551615");
  EXPECT_EQ(written("%zu %zd", SIZE_MAX, static_cast<ssize_t>(-3)), "18446744073709551615 -3");
  EXPECT_EQ(written("%td %tu", static_cast<std::ptrdiff_t>(-5), static_cast<std::size_t>(5)), "-5 5");
  // An argument wider than int between two ints: each is read at its own width.
  EXPECT_EQ(written("%d %lld %d", 1, 1LL << 40, 2), "1 1099511627776 2");
}

TEST_F(UnifiedLogTest, FormatsFloatingPointLikePrintf) {
  EXPECT_EQ(written("%f %e %g %a", 1.5, 1.5, 0.0001, 1.0), "1.500000 1.500000e+00 0.0001 0x1p+0");
  EXPECT_EQ(written("%Lf %.1Le %lf", 2.5L, 12345.0L, 0.25), "2.500000 1.2e+04 0.250000");
  EXPECT_EQ(written("[%8.3f][%-8.2e][%08.2f]", 3.14159, 1.0, -2.5), "[   3.142][1.00e+00][-0002.50]");
  EXPECT_EQ(written("%d %Lf %d", 1, 0.5L, 2), "1 0.500000 2");
}

TEST_F(UnifiedLogTest, TakesStarWidthsAndPrecisionsFromTheArguments) {
  EXPECT_EQ(written("[%*d][%-*d][%.*f][%*.*f]", 4, 7, 4, 7, 2, 3.14159, 8, 3, 2.5), "[   7][7   ][3.14][   2.500]");
  EXPECT_EQ(written("[%*d]", -4, 7), "[7   ]");          // a negative width left-justifies
  EXPECT_EQ(written("[%.*f]", -1, 2.5), "[2.500000]");   // a negative precision is absent
  EXPECT_EQ(written("[%*s|%d]", 12, "x", 5), "[<private>|5]");
}

TEST_F(UnifiedLogTest, HonoursNumberedArguments) {
  EXPECT_EQ(writtenUnchecked("%2$d %1$d %2$d", 1, 2), "2 1 2");
  EXPECT_EQ(writtenUnchecked("%2$s=%1$*3$.1f", 2.25, "key", 6), "<private>=   2.2");
}

TEST_F(UnifiedLogTest, WritesStringArgumentsAsPrivate) {
  EXPECT_EQ(written("user %s logged in from %s", "alice", "home"), "user <private> logged in from <private>");
  EXPECT_EQ(written("[%10s][%.2s][%-3s]", "a", "abc", "b"), "[<private>][<private>][<private>]");
  EXPECT_EQ(written("%ls", L"wide"), "<private>");
  EXPECT_EQ(writtenUnchecked("%s", static_cast<const char*>(nullptr)), "<private>");
  // The string's argument is consumed, so the arguments after it are the right ones.
  EXPECT_EQ(written("%s %d %s %u", "x", 5, "y", 6u), "<private> 5 <private> 6");
}

TEST_F(UnifiedLogTest, ShowsStringArgumentsWhenPrivateDataIsEnabled) {
  testing::setUnifiedLogPrivateDataEnabled(true);
  EXPECT_EQ(written("user %s logged in", "alice"), "user alice logged in");
  EXPECT_EQ(written("[%5.2s][%-4s][%*s]", "abcdef", "ab", 3, "c"), "[   ab][ab  ][  c]");
  EXPECT_EQ(written("%ls", L"wide"), "wide");
  EXPECT_EQ(writtenUnchecked("%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST_F(UnifiedLogTest, WritesNothingForAFormatPrintfLeavesUndefined) {
  int count = 0;
  EXPECT_EQ(writtenUnchecked("%q", 1), "(nothing)");
  EXPECT_EQ(writtenUnchecked("%1$d %d", 1, 2), "(nothing)");
  EXPECT_EQ(writtenUnchecked("trailing %"), "(nothing)");
  QzTraceOSLogWrite(nullptr, kQzTraceOSLogTypeDefault, nullptr);
  EXPECT_TRUE(testing::takeUnifiedLogEntries().empty());
  // %n would store through the pointer; the entry is refused and the count left alone.
  EXPECT_EQ(written("abc%n", &count), "(nothing)");
  EXPECT_EQ(count, 0);
}

TEST_F(UnifiedLogTest, WritesNothingWhenAConversionFails) {
  // The POSIX locale has no encoding for a character beyond ASCII.
  EXPECT_EQ(written("%lc", static_cast<wint_t>(0x20AC)), "(nothing)");
  EXPECT_EQ(written("%lc", static_cast<wint_t>('A')), "A");
}

TEST_F(UnifiedLogTest, FormatsInThePosixLocaleWhateverTheThreadUses) {
  const locale_t comma = testing::commaDecimalLocale();
  ASSERT_NE(comma, static_cast<locale_t>(nullptr)) << "localedef could not build de_DE (Debian package locales)";
  testing::ThreadLocaleScope scope(comma);
  char local[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"  // the ' flag is POSIX, not ISO
  std::snprintf(local, sizeof local, "%.1f %'d", 2.5, 1234567);
#pragma GCC diagnostic pop
  ASSERT_STREQ(local, "2,5 1.234.567");  // the locale is in force on this thread
  EXPECT_EQ(writtenUnchecked("%.1f %'d %g", 2.5, 1234567, 0.5), "2.5 1234567 0.5");
  std::snprintf(local, sizeof local, "%.1f", 2.5);
  EXPECT_STREQ(local, "2,5");  // and still is afterwards
}

TEST_F(UnifiedLogTest, CutsLongTextsAtTheLimit) {
  const std::string longText(kUnifiedLogMaxTextBytes + 100, 'x');
  testing::setUnifiedLogPrivateDataEnabled(true);
  EXPECT_EQ(written("%s", longText.c_str()), longText.substr(0, kUnifiedLogMaxTextBytes));
  EXPECT_EQ(written("ab%*d", static_cast<int>(kUnifiedLogMaxTextBytes) * 2, 7),
            "ab" + std::string(kUnifiedLogMaxTextBytes - 2, ' '));
  const std::string longFormat(kUnifiedLogMaxTextBytes * 2, 'y');
  EXPECT_EQ(written("%s%s", longFormat.c_str(), "z").size(), kUnifiedLogMaxTextBytes);
}

TEST_F(UnifiedLogTest, DebugEntriesAreOffUntilEnabled) {
  QzTraceOSLogHandle* log = unifiedLogDefaultHandle();
  EXPECT_TRUE(QzTraceOSLogTypeEnabled(log, kQzTraceOSLogTypeDefault));
  EXPECT_TRUE(QzTraceOSLogTypeEnabled(log, kQzTraceOSLogTypeError));
  EXPECT_FALSE(QzTraceOSLogTypeEnabled(log, kQzTraceOSLogTypeDebug));
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeDebug, "hidden %d", 1);
  EXPECT_TRUE(testing::takeUnifiedLogEntries().empty());

  testing::setUnifiedLogDebugEnabled(true);
  EXPECT_TRUE(QzTraceOSLogTypeEnabled(log, kQzTraceOSLogTypeDebug));
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeDebug, "shown %d", 2);
  const std::vector<UnifiedLogEntry> entries = testing::takeUnifiedLogEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, kQzTraceOSLogTypeDebug);
  EXPECT_EQ(entries[0].text, "shown 2");
}

TEST_F(UnifiedLogTest, EntriesKeepTheirTypeAndHandleInOrder) {
  QzTraceOSLogHandle* made = unifiedLogCreate("org.drevin.test", "Unit");
  testing::setUnifiedLogDebugEnabled(true);
  QzTraceOSLogWrite(made, kQzTraceOSLogTypeError, "one");
  QzTraceOSLogWrite(made, kQzTraceOSLogTypeDefault, "two");
  QzTraceOSLogWrite(nullptr, kQzTraceOSLogTypeDebug, "three");
  QzTraceOSLogWrite(unifiedLogDefaultHandle(), kQzTraceOSLogTypeError, "four");
  const std::vector<UnifiedLogEntry> entries = testing::takeUnifiedLogEntries();
  ASSERT_EQ(entries.size(), 4u);
  const struct {
    QzTraceOSLogType type;
    const char* subsystem;
    const char* category;
    const char* text;
  } expected[] = {{kQzTraceOSLogTypeError, "org.drevin.test", "Unit", "one"},
                  {kQzTraceOSLogTypeDefault, "org.drevin.test", "Unit", "two"},
                  {kQzTraceOSLogTypeDebug, "", "", "three"},
                  {kQzTraceOSLogTypeError, "", "", "four"}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].type, expected[i].type) << i;
    EXPECT_EQ(entries[i].subsystem, expected[i].subsystem) << i;
    EXPECT_EQ(entries[i].category, expected[i].category) << i;
    EXPECT_EQ(entries[i].text, expected[i].text) << i;
  }
}

TEST_F(UnifiedLogTest, OnePairGivesOneHandle) {
  QzTraceOSLogHandle* first = unifiedLogCreate("org.drevin.conference", "TamselTrace");
  EXPECT_EQ(unifiedLogCreate("org.drevin.conference", "TamselTrace"), first);
  EXPECT_NE(unifiedLogCreate("org.drevin.conference", "Other"), first);
  EXPECT_NE(unifiedLogCreate("org.drevin.other", "TamselTrace"), first);
  EXPECT_NE(first, unifiedLogDefaultHandle());
  EXPECT_EQ(unifiedLogCreate(nullptr, nullptr), unifiedLogCreate("", ""));
}

TEST_F(UnifiedLogTest, EntriesCarryTheCurrentActivity) {
  QzTraceOSLogWrite(nullptr, kQzTraceOSLogTypeDefault, "before");
  unifiedLogActivity("test-activity");
  QzTraceOSLogWrite(nullptr, kQzTraceOSLogTypeDefault, "during");
  unifiedLogActivity(nullptr);
  QzTraceOSLogWrite(nullptr, kQzTraceOSLogTypeDefault, "after");
  const std::vector<UnifiedLogEntry> entries = testing::takeUnifiedLogEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].activity, "");
  EXPECT_EQ(entries[1].activity, "test-activity");
  EXPECT_EQ(entries[2].activity, "");
}

TEST_F(UnifiedLogTest, ConcurrentWritersAndCreatorsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 200;
  std::vector<std::thread> threads;
  std::vector<QzTraceOSLogHandle*> handles(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handles] {
      handles[static_cast<std::size_t>(t)] = unifiedLogCreate("org.drevin.concurrent", "Shared");
      for (int i = 0; i < kWrites; ++i) {
        QzTraceOSLogWrite(handles[static_cast<std::size_t>(t)], kQzTraceOSLogTypeDefault, "%d:%d %s", t, i, "s");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (QzTraceOSLogHandle* handle : handles) EXPECT_EQ(handle, handles[0]);
  const std::vector<UnifiedLogEntry> entries = testing::takeUnifiedLogEntries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kWrites));
  std::vector<int> next(kThreads, 0);
  for (const UnifiedLogEntry& entry : entries) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(entry.text.c_str(), "%d:%d <private>", &t, &i), 2) << entry.text;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);  // each thread's entries in its order
  }
}

}  // namespace
}  // namespace tamsel::platform
