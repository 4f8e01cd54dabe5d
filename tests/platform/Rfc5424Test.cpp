// The RFC 5424 encoder: escaping, names, header fields, and cutting a message to a size.
#include "platform/Rfc5424.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamsel::platform::rfc5424 {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

class ParamValueEscaping : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParamValueEscaping, BackslashGoesBeforeQuoteBackslashAndClosingBracket) {
  std::string out = "prefix:";
  appendParamValue(out, GetParam().input);
  EXPECT_EQ(out, "prefix:" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ParamValueEscaping,
                         ::testing::Values(TextCase{"", ""}, TextCase{"plain text", "plain text"},
                                           TextCase{"a\"b", "a\\\"b"}, TextCase{"a\\b", "a\\\\b"},
                                           TextCase{"a]b", "a\\]b"}, TextCase{"[x]", "[x\\]"},
                                           TextCase{"\\\"]", "\\\\\\\"\\]"}, TextCase{"k=v '", "k=v '"},
                                           TextCase{"\xC3\xA9\n\t", "\xC3\xA9\n\t"},
                                           TextCase{std::string("a\0b", 3), std::string("a\0b", 3)}));

struct NameCase {
  std::string name;
  bool valid;
};

class SdNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SdNames, AreOneToThirtyTwoPrintableBytesWithoutEqualsBracketOrQuote) {
  EXPECT_EQ(isSdName(GetParam().name), GetParam().valid) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, SdNames,
                         ::testing::Values(NameCase{"Level", true}, NameCase{"tamsel@32473", true},
                                           NameCase{"QzTraceVariableValue", true}, NameCase{std::string(32, 'k'), true},
                                           NameCase{std::string(33, 'k'), false}, NameCase{"", false},
                                           NameCase{"a=b", false}, NameCase{"a b", false}, NameCase{"a]b", false},
                                           NameCase{"a\"b", false}, NameCase{"\xC3\xA9", false},
                                           NameCase{"a\x7F", false}, NameCase{"a\tb", false},
                                           NameCase{"!~[#", true}));

struct BoundaryCase {
  std::string text;
  std::size_t limit;
  std::size_t expected;
};

class CharacterBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(CharacterBoundary, NeverSplitsAUtf8Sequence) {
  EXPECT_EQ(characterBoundary(GetParam().text, GetParam().limit), GetParam().expected);
}

const std::string kEAcute = "\xC3\xA9";          // two bytes
const std::string kEuro = "\xE2\x82\xAC";        // three bytes
const std::string kFace = "\xF0\x9F\x98\x80";    // four bytes

INSTANTIATE_TEST_SUITE_P(Table, CharacterBoundary,
                         ::testing::Values(BoundaryCase{"abc", 0, 0}, BoundaryCase{"abc", 2, 2},
                                           BoundaryCase{"abc", 3, 3}, BoundaryCase{"abc", 99, 3},
                                           BoundaryCase{"a" + kEAcute, 2, 1}, BoundaryCase{"a" + kEAcute, 3, 3},
                                           BoundaryCase{kEuro + "x", 1, 0}, BoundaryCase{kEuro + "x", 2, 0},
                                           BoundaryCase{kEuro + "x", 3, 3}, BoundaryCase{"ab" + kFace, 5, 2},
                                           BoundaryCase{"ab" + kFace, 6, 6},
                                           // Not UTF-8: a run of continuation bytes is cut where asked.
                                           BoundaryCase{std::string(6, '\x80'), 5, 5},
                                           BoundaryCase{"\xFF\xFE", 1, 1}));

// 2024-01-02T03:04:05Z
constexpr int64_t kSeconds = 1704164645;

Message sample(const std::vector<Param>& params, std::optional<std::string_view> text) {
  Message message;
  message.header.facility = kFacilityUser;
  message.header.severity = 3;
  message.header.timestamp = Timestamp{kSeconds, 6};
  message.header.hostname = "host";
  message.header.appName = "app";
  message.header.procId = "42";
  message.sdId = "tamsel@32473";
  message.params = params;
  message.text = text;
  return message;
}

TEST(Rfc5424Encode, WritesHeaderElementAndText) {
  const std::vector<Param> params = {{"Level", "3"}, {"Message", "a \"b\" \\ ]"}, {"File", "Conn"}};
  EXPECT_EQ(encode(sample(params, "a \"b\" \\ ]")),
            "<11>1 2024-01-02T03:04:05.000006Z host app 42 - "
            "[tamsel@32473 Level=\"3\" Message=\"a \\\"b\\\" \\\\ \\]\" File=\"Conn\"] a \"b\" \\ ]");
}

TEST(Rfc5424Encode, EmptyHeaderFieldsAndNoElementAreNilValues) {
  Message message;
  EXPECT_EQ(encode(message), "<13>1 - - - - - -");
  message.text = "";
  EXPECT_EQ(encode(message), "<13>1 - - - - - - ");
}

TEST(Rfc5424Encode, HeaderFieldsKeepTheGrammar) {
  std::vector<Param> none;
  Message message = sample(none, std::nullopt);
  const std::string longName(60, 'n');
  message.header.appName = longName;
  message.header.hostname = "my host\xC3\xA9";
  message.header.msgId = "ID47";
  EXPECT_EQ(encode(message), "<11>1 2024-01-02T03:04:05.000006Z my_host__ " + std::string(48, 'n') + " 42 ID47 -");
}

struct PriCase {
  uint32_t facility;
  uint32_t severity;
  std::string pri;
};

class Rfc5424Pri : public ::testing::TestWithParam<PriCase> {};

TEST_P(Rfc5424Pri, IsFacilityTimesEightPlusSeverity) {
  Message message;
  message.header.facility = GetParam().facility;
  message.header.severity = GetParam().severity;
  EXPECT_EQ(encode(message).substr(0, GetParam().pri.size() + 2), GetParam().pri + "1 ");
}

INSTANTIATE_TEST_SUITE_P(Table, Rfc5424Pri,
                         ::testing::Values(PriCase{1, 0, "<8>"}, PriCase{1, 7, "<15>"}, PriCase{0, 0, "<0>"},
                                           PriCase{23, 7, "<191>"}, PriCase{40, 9, "<191>"}));

struct TimestampCase {
  Timestamp time;
  std::string text;
};

class Rfc5424Timestamp : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(Rfc5424Timestamp, IsUtcWithMicroseconds) {
  Message message;
  message.header.timestamp = GetParam().time;
  EXPECT_EQ(encode(message), "<13>1 " + GetParam().text + " - - - - -");
}

INSTANTIATE_TEST_SUITE_P(Table, Rfc5424Timestamp,
                         ::testing::Values(TimestampCase{{0, 0}, "1970-01-01T00:00:00.000000Z"},
                                           TimestampCase{{kSeconds, 999999}, "2024-01-02T03:04:05.999999Z"},
                                           TimestampCase{{kSeconds, 2000000}, "2024-01-02T03:04:05.999999Z"},
                                           TimestampCase{{kSeconds, -5}, "2024-01-02T03:04:05.000000Z"},
                                           // Beyond year 9999: no RFC 3339 date.
                                           TimestampCase{{400000000000, 0}, "-"}));

TEST(Rfc5424Encode, LeavesOutParamsWithInvalidNamesAndElementsWithoutParams) {
  const std::vector<Param> params = {{"", "x"}, {"a b", "y"}, {"Level", "3"}};
  Message message = sample(params, std::nullopt);
  EXPECT_EQ(encode(message), "<11>1 2024-01-02T03:04:05.000006Z host app 42 - [tamsel@32473 Level=\"3\"]");
  const std::vector<Param> invalidOnly = {{"a=b", "x"}};
  message.params = invalidOnly;
  EXPECT_EQ(encode(message), "<11>1 2024-01-02T03:04:05.000006Z host app 42 - -");
  message.params = params;
  message.sdId = "bad id";
  EXPECT_EQ(encode(message), "<11>1 2024-01-02T03:04:05.000006Z host app 42 - -");
}

struct CutCase {
  std::string name;
  std::vector<Param> params;
  std::string text;
  std::size_t limit;
  std::optional<std::string> expected;  // after the common prefix "<13>1 - - - - - "
};

class Rfc5424Cut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Rfc5424Cut, CutsTheLongestPiecesToTheLargestCommonLengthThatFits) {
  Message message;
  message.sdId = "s";
  message.params = GetParam().params;
  message.text = GetParam().text;
  const std::optional<std::string> cut = encodeWithin(message, GetParam().limit);
  if (!GetParam().expected) {
    EXPECT_FALSE(cut.has_value());
    return;
  }
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut, "<13>1 - - - - - " + *GetParam().expected);
  EXPECT_LE(cut->size(), GetParam().limit);
}

// The whole message, "<13>1 - - - - - [s M=\"abcdefghij\" F=\"x\"] abcdefghij", is 51 bytes; each
// byte less of the cap takes one from M's value and one from MSG.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc5424Cut,
    ::testing::Values(
        CutCase{"Fits", {{"M", "abcdefghij"}, {"F", "x"}}, "abcdefghij", 51,
                "[s M=\"abcdefghij\" F=\"x\"] abcdefghij"},
        CutCase{"OneOver", {{"M", "abcdefghij"}, {"F", "x"}}, "abcdefghij", 50, "[s M=\"abcdefghi\" F=\"x\"] abcdefghi"},
        CutCase{"Even", {{"M", "abcdefghij"}, {"F", "x"}}, "abcdefghij", 45, "[s M=\"abcdefg\" F=\"x\"] abcdefg"},
        CutCase{"Odd", {{"M", "abcdefghij"}, {"F", "x"}}, "abcdefghij", 44, "[s M=\"abcdef\" F=\"x\"] abcdef"},
        CutCase{"ShortPiecesToo", {{"M", "abcdefghij"}, {"F", "x"}}, "abcdefghij", 30, "[s M=\"\" F=\"\"] "},
        CutCase{"HeaderAlone", {{"M", "abcdefghij"}, {"F", "x"}}, "abcdefghij", 29, std::nullopt},
        // 36 bytes leave room for one byte of the first e-acute: the pieces end before it.
        CutCase{"Character", {{"M", "aaaa" + kEAcute + kEAcute}}, "aaaa" + kEAcute + kEAcute, 36,
                "[s M=\"aaaa\"] aaaa"},
        CutCase{"NextCharacter", {{"M", "aaaa" + kEAcute + kEAcute}}, "aaaa" + kEAcute + kEAcute, 37,
                "[s M=\"aaaa" + kEAcute + "\"] aaaa" + kEAcute},
        // Escapes are never split: the value is cut before it is escaped.
        CutCase{"Escapes", {{"M", "\"\"\"\""}}, "", 28, "[s M=\"\\\"\"] "}),
    [](const ::testing::TestParamInfo<CutCase>& cut) { return cut.param.name; });

}  // namespace
}  // namespace tamsel::platform::rfc5424
