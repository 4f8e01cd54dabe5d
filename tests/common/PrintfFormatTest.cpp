#include "common/PrintfFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel {
namespace {

using Kind = PrintfArgumentKind;
using Amount = PrintfAmount::Kind;

// The pieces as one text: literal runs as they are, conversions in brackets.
std::string describe(const PrintfFormat& format) {
  std::string text;
  for (const PrintfPiece& piece : format.pieces) {
    if (piece.isConversion) {
      text += "[" + std::string(piece.conversion.text) + "]";
    } else {
      text += "'" + std::string(piece.literal) + "'";
    }
  }
  return text;
}

const PrintfConversion& onlyConversion(const PrintfFormat& format) {
  for (const PrintfPiece& piece : format.pieces) {
    if (piece.isConversion) return piece.conversion;
  }
  ADD_FAILURE() << "no conversion";
  static const PrintfConversion none;
  return none;
}

struct SplitCase {
  const char* format;
  const char* pieces;
};

class PrintfFormatSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PrintfFormatSplit, SplitsIntoLiteralRunsAndConversions) {
  const std::optional<PrintfFormat> scanned = scanPrintfFormat(GetParam().format);
  ASSERT_TRUE(scanned.has_value()) << GetParam().format;
  EXPECT_EQ(describe(*scanned), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Formats, PrintfFormatSplit,
                         ::testing::Values(SplitCase{"", ""}, SplitCase{"plain text", "'plain text'"},
                                           SplitCase{"a%db", "'a'[%d]'b'"}, SplitCase{"%d%s", "[%d][%s]"},
                                           SplitCase{"100%% sure", "'100''%'' sure'"},
                                           SplitCase{"%%%d%%", "'%'[%d]'%'"},
                                           SplitCase{"[Tag][%s] %-08.3lf!", "'[Tag]['[%s]'] '[%-08.3lf]'!'"},
                                           SplitCase{"%2$s=%1$*3$d", "[%2$s]'='[%1$*3$d]"}));

TEST(PrintfFormat, ReadsEveryPartOfAConversion) {
  const std::optional<PrintfFormat> scanned = scanPrintfFormat("%-+ #0'12.5lld");
  ASSERT_TRUE(scanned.has_value());
  const PrintfConversion& c = onlyConversion(*scanned);
  EXPECT_EQ(c.flags, kPrintfFlagMinus | kPrintfFlagPlus | kPrintfFlagSpace | kPrintfFlagHash | kPrintfFlagZero |
                         kPrintfFlagGrouping);
  EXPECT_EQ(c.width.kind, Amount::kGiven);
  EXPECT_EQ(c.width.value, 12);
  EXPECT_EQ(c.precision.kind, Amount::kGiven);
  EXPECT_EQ(c.precision.value, 5);
  EXPECT_EQ(c.length, PrintfLength::kLL);
  EXPECT_EQ(c.conversion, 'd');
  EXPECT_EQ(c.argument, 0);
  EXPECT_EQ(scanned->arguments, std::vector<Kind>{Kind::kLongLong});
  EXPECT_FALSE(scanned->numbered);
}

TEST(PrintfFormat, LeadingZeroIsAFlagAndABarePrecisionIsZero) {
  const std::optional<PrintfFormat> scanned = scanPrintfFormat("%005.x");
  ASSERT_TRUE(scanned.has_value());
  const PrintfConversion& c = onlyConversion(*scanned);
  EXPECT_EQ(c.flags, kPrintfFlagZero);
  EXPECT_EQ(c.width.value, 5);
  EXPECT_EQ(c.precision.kind, Amount::kGiven);
  EXPECT_EQ(c.precision.value, 0);
}

TEST(PrintfFormat, AbsentWidthAndPrecisionAreAbsent) {
  const std::optional<PrintfFormat> scanned = scanPrintfFormat("%u");
  ASSERT_TRUE(scanned.has_value());
  const PrintfConversion& c = onlyConversion(*scanned);
  EXPECT_EQ(c.flags, 0);
  EXPECT_EQ(c.width.kind, Amount::kAbsent);
  EXPECT_EQ(c.precision.kind, Amount::kAbsent);
}

TEST(PrintfFormat, StarsTakeIntArgumentsBeforeTheValue) {
  const std::optional<PrintfFormat> scanned = scanPrintfFormat("%d %*.*f");
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->arguments, (std::vector<Kind>{Kind::kInt, Kind::kInt, Kind::kInt, Kind::kDouble}));
  const PrintfConversion& c = scanned->pieces[2].conversion;
  EXPECT_EQ(c.width.kind, Amount::kStar);
  EXPECT_EQ(c.width.argument, 1);
  EXPECT_EQ(c.precision.kind, Amount::kStar);
  EXPECT_EQ(c.precision.argument, 2);
  EXPECT_EQ(c.argument, 3);
}

TEST(PrintfFormat, NumberedArgumentsFollowTheirNumbers) {
  const std::optional<PrintfFormat> scanned = scanPrintfFormat("%3$s %1$*2$.*4$Lf %3$s");
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE(scanned->numbered);
  EXPECT_EQ(scanned->arguments, (std::vector<Kind>{Kind::kLongDouble, Kind::kInt, Kind::kString, Kind::kInt}));
  EXPECT_EQ(scanned->pieces[0].conversion.argument, 2);
  const PrintfConversion& middle = scanned->pieces[2].conversion;
  EXPECT_EQ(middle.argument, 0);
  EXPECT_EQ(middle.width.argument, 1);
  EXPECT_EQ(middle.precision.argument, 3);
  EXPECT_EQ(scanned->pieces[4].conversion.argument, 2);
}

struct KindCase {
  const char* format;
  Kind kind;
};

class PrintfFormatKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(PrintfFormatKind, GivesTheArgumentKindOfEachConversion) {
  const std::optional<PrintfFormat> scanned = scanPrintfFormat(GetParam().format);
  ASSERT_TRUE(scanned.has_value()) << GetParam().format;
  EXPECT_EQ(scanned->arguments, std::vector<Kind>{GetParam().kind}) << GetParam().format;
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, PrintfFormatKind,
    ::testing::Values(KindCase{"%d", Kind::kInt}, KindCase{"%i", Kind::kInt}, KindCase{"%hhd", Kind::kInt},
                      KindCase{"%hi", Kind::kInt}, KindCase{"%ld", Kind::kLong}, KindCase{"%lli", Kind::kLongLong},
                      KindCase{"%jd", Kind::kIntMax}, KindCase{"%zd", Kind::kSignedSize},
                      KindCase{"%td", Kind::kPtrDiff},
                      KindCase{"%u", Kind::kUnsignedInt}, KindCase{"%hhx", Kind::kUnsignedInt},
                      KindCase{"%ho", Kind::kUnsignedInt}, KindCase{"%lX", Kind::kUnsignedLong},
                      KindCase{"%llu", Kind::kUnsignedLongLong}, KindCase{"%ju", Kind::kUnsignedIntMax},
                      KindCase{"%zu", Kind::kSize}, KindCase{"%tx", Kind::kUnsignedPtrDiff},
                      KindCase{"%f", Kind::kDouble}, KindCase{"%lF", Kind::kDouble}, KindCase{"%e", Kind::kDouble},
                      KindCase{"%G", Kind::kDouble}, KindCase{"%a", Kind::kDouble}, KindCase{"%LA", Kind::kLongDouble},
                      KindCase{"%Lg", Kind::kLongDouble}, KindCase{"%c", Kind::kInt}, KindCase{"%lc", Kind::kWideChar},
                      KindCase{"%s", Kind::kString}, KindCase{"%ls", Kind::kWideString}, KindCase{"%p", Kind::kPointer},
                      KindCase{"%n", Kind::kCountPointer}, KindCase{"%hhn", Kind::kCountPointer},
                      KindCase{"%zn", Kind::kCountPointer}));

class PrintfFormatInvalid : public ::testing::TestWithParam<const char*> {};

TEST_P(PrintfFormatInvalid, IsRefused) { EXPECT_FALSE(scanPrintfFormat(GetParam()).has_value()) << GetParam(); }

INSTANTIATE_TEST_SUITE_P(
    Formats, PrintfFormatInvalid,
    ::testing::Values(
        // cut short
        "%", "abc%", "%5", "%-", "%.", "%l", "%hh", "%1$", "%*",
        // unknown conversions, glibc extensions
        "%q", "%m", "%C", "%S", "%y", "%Id", "%qd", "%Zd", "%hm",
        // length modifiers the conversion does not take
        "%hhf", "%hf", "%jf", "%Ld", "%Lu", "%lp", "%hp", "%Ls", "%hs", "%Lc", "%llc", "%Ln",
        // "%%" written with anything between
        "%5%", "%-%", "%1$%",
        // numbered and unnumbered mixed
        "%1$d %d", "%d %1$d", "%1$*d", "%*1$d", "%1$.*d", "%.*2$d",
        // numbered arguments out of range, with a gap, or of two kinds
        "%0$d", "%4097$d", "%2$d", "%3$d %1$d", "%1$d %1$s", "%1$*1$f",
        // numbers that do not fit an int
        "%99999999999d", "%.99999999999d", "%99999999999$d"));

TEST(PrintfFormat, NumberedArgumentsUpToTheLimitAreAccepted) {
  std::string format;
  for (int n = kPrintfMaxNumberedArgument; n >= 1; --n) format += "%" + std::to_string(n) + "$d";
  const std::optional<PrintfFormat> scanned = scanPrintfFormat(format);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->arguments.size(), static_cast<std::size_t>(kPrintfMaxNumberedArgument));
}

TEST(PrintfFormat, ViewsPointIntoTheScannedText) {
  const std::string format = "x=%d";
  const std::optional<PrintfFormat> scanned = scanPrintfFormat(format);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->pieces[0].literal.data(), format.data());
  EXPECT_EQ(scanned->pieces[1].conversion.text.data(), format.data() + 2);
}

TEST(PrintfFormat, EmbeddedNulIsLiteralText) {
  const std::string format("a\0%d", 4);
  const std::optional<PrintfFormat> scanned = scanPrintfFormat(format);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->pieces[0].literal, std::string_view("a\0", 2));
  EXPECT_EQ(scanned->arguments, std::vector<Kind>{Kind::kInt});
}

TEST(PrintfFormat, LengthTextsAreAsWritten) {
  const std::pair<PrintfLength, const char*> lengths[] = {
      {PrintfLength::kNone, ""}, {PrintfLength::kHH, "hh"}, {PrintfLength::kH, "h"}, {PrintfLength::kL, "l"},
      {PrintfLength::kLL, "ll"}, {PrintfLength::kJ, "j"},   {PrintfLength::kZ, "z"}, {PrintfLength::kT, "t"},
      {PrintfLength::kLongDouble, "L"}};
  for (const auto& [length, text] : lengths) {
    EXPECT_EQ(printfLengthText(length), text);
    const std::string format = std::string("%") + text + (length == PrintfLength::kLongDouble ? "f" : "d");
    const std::optional<PrintfFormat> scanned = scanPrintfFormat(format);
    ASSERT_TRUE(scanned.has_value()) << format;
    EXPECT_EQ(onlyConversion(*scanned).length, length) << format;
  }
}

}  // namespace
}  // namespace tamsel
