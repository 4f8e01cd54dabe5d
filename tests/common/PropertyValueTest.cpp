#include <tamsel/common/PropertyValue.h>

#include "platform/CommaLocale.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale.h>
#include <ostream>
#include <string>
#include <vector>

namespace tamsel {
namespace {

using Kind = PropertyValue::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr double kTwoPow63 = 9223372036854775808.0;

// A GoogleTest name from a case's label.
std::string testNameOf(const char* label) {
  std::string name;
  for (const char* p = label; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

struct NumberCase {
  const char* label;
  PropertyValueRef value;
  Kind kind;
  int64_t integer;
  double real;
  bool flag;
  const char* description;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.label; }

class NumberConversion : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberConversion, KeepsItsKindAndConvertsForReaders) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(c.value->kind(), c.kind);
  EXPECT_TRUE(c.value->isNumber());
  EXPECT_EQ(c.value->integerValue(), c.integer);
  ASSERT_TRUE(c.value->doubleValue().has_value());
  if (std::isnan(c.real)) {
    EXPECT_TRUE(std::isnan(*c.value->doubleValue()));
  } else {
    EXPECT_EQ(*c.value->doubleValue(), c.real);
  }
  EXPECT_EQ(c.value->boolValue(), c.flag);
  EXPECT_EQ(c.value->description(), c.description);
  EXPECT_EQ(c.value->stringValue(), nullptr);
  EXPECT_EQ(c.value->arrayValue(), nullptr);
  EXPECT_EQ(c.value->dictionaryValue(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NumberConversion,
    ::testing::Values(
        NumberCase{"u8 max", PropertyValue::u8(255), Kind::U8, 255, 255.0, true, "255"},
        NumberCase{"u8 zero", PropertyValue::u8(0), Kind::U8, 0, 0.0, false, "0"},
        NumberCase{"u16 max", PropertyValue::u16(65535), Kind::U16, 65535, 65535.0, true, "65535"},
        NumberCase{"u32 max stays unsigned", PropertyValue::u32(4294967295u), Kind::U32, 4294967295, 4294967295.0,
                   true, "4294967295"},
        NumberCase{"i32 min", PropertyValue::i32(std::numeric_limits<int32_t>::min()), Kind::I32, -2147483648LL,
                   -2147483648.0, true, "-2147483648"},
        NumberCase{"i64 min", PropertyValue::i64(kInt64Min), Kind::I64, kInt64Min, -kTwoPow63, true,
                   "-9223372036854775808"},
        NumberCase{"bool true", PropertyValue::boolean(true), Kind::Bool, 1, 1.0, true, "1"},
        NumberCase{"bool false", PropertyValue::boolean(false), Kind::Bool, 0, 0.0, false, "0"},
        NumberCase{"float written at its own width", PropertyValue::f32(0.1f), Kind::Float, 0,
                   static_cast<double>(0.1f), true, "0.1"},
        NumberCase{"float large", PropertyValue::f32(3.4028235e38f), Kind::Float, kInt64Max,
                   static_cast<double>(3.4028235e38f), true, "3.4028235e+38"},
        NumberCase{"double shortest exact form", PropertyValue::f64(0.1), Kind::Double, 0, 0.1, true, "0.1"},
        NumberCase{"double whole", PropertyValue::f64(1.0), Kind::Double, 1, 1.0, true, "1"},
        NumberCase{"double fraction", PropertyValue::f64(123456789.125), Kind::Double, 123456789, 123456789.125,
                   true, "123456789.125"},
        NumberCase{"negative truncates toward zero", PropertyValue::f64(-2.9), Kind::Double, -2, -2.9, true,
                   "-2.9"},
        NumberCase{"negative zero", PropertyValue::f64(-0.0), Kind::Double, 0, -0.0, false, "-0"},
        NumberCase{"largest below 2^63 is exact", PropertyValue::f64(9223372036854774784.0), Kind::Double,
                   9223372036854774784LL, 9223372036854774784.0, true, "9223372036854774784"},
        NumberCase{"2^63 saturates", PropertyValue::f64(kTwoPow63), Kind::Double, kInt64Max, kTwoPow63, true,
                   "9223372036854775808"},
        NumberCase{"-2^63 is exact", PropertyValue::f64(-kTwoPow63), Kind::Double, kInt64Min, -kTwoPow63, true,
                   "-9223372036854775808"},
        NumberCase{"huge saturates", PropertyValue::f64(1e300), Kind::Double, kInt64Max, 1e300, true, "1e+300"},
        NumberCase{"minus huge saturates", PropertyValue::f64(-1e300), Kind::Double, kInt64Min, -1e300, true,
                   "-1e+300"},
        NumberCase{"infinity saturates", PropertyValue::f64(kInf), Kind::Double, kInt64Max, kInf, true, "inf"},
        NumberCase{"minus infinity saturates", PropertyValue::f64(-kInf), Kind::Double, kInt64Min, -kInf, true,
                   "-inf"},
        NumberCase{"NaN gives zero and is true", PropertyValue::f64(kNaN), Kind::Double, 0, kNaN, true, "nan"},
        NumberCase{"float NaN", PropertyValue::f32(std::numeric_limits<float>::quiet_NaN()), Kind::Float, 0, kNaN,
                   true, "nan"}),
    [](const auto& test) { return testNameOf(test.param.label); });

TEST(PropertyValueNonNumbers, GiveNoNumericConversions) {
  for (const auto& value : {PropertyValue::string("12"), PropertyValue::array({PropertyValue::u8(1)}),
                            PropertyValue::dictionary(PropertyDictionary::make())}) {
    SCOPED_TRACE(value->description());
    EXPECT_FALSE(value->isNumber());
    EXPECT_EQ(value->integerValue(), std::nullopt);
    EXPECT_EQ(value->doubleValue(), std::nullopt);
    EXPECT_EQ(value->boolValue(), std::nullopt);
  }
}

TEST(PropertyValueAccessors, AnswerOnlyForTheirOwnKind) {
  const auto text = PropertyValue::string("hello");
  EXPECT_EQ(text->kind(), Kind::String);
  ASSERT_NE(text->stringValue(), nullptr);
  EXPECT_EQ(*text->stringValue(), "hello");
  EXPECT_EQ(text->arrayValue(), nullptr);
  EXPECT_EQ(text->dictionaryRef(), nullptr);

  const auto list = PropertyValue::array({PropertyValue::u8(1), nullptr, PropertyValue::string("x")});
  EXPECT_EQ(list->kind(), Kind::Array);
  ASSERT_NE(list->arrayValue(), nullptr);
  EXPECT_EQ(list->arrayValue()->size(), 2u) << "null elements are dropped";
  EXPECT_EQ(list->stringValue(), nullptr);
}

TEST(PropertyValueDictionary, HoldsTheCallersDictionaryByReference) {
  const auto mutableDictionary = MutablePropertyDictionary::make();
  const auto value = PropertyValue::dictionary(mutableDictionary);
  EXPECT_EQ(value->kind(), Kind::Dictionary);
  EXPECT_EQ(value->dictionaryRef().get(), mutableDictionary.get());
  EXPECT_EQ(value->dictionaryValue(), mutableDictionary.get());
}

TEST(PropertyValueDictionary, NullIsStoredAsEmpty) {
  const auto value = PropertyValue::dictionary(nullptr);
  ASSERT_NE(value->dictionaryValue(), nullptr);
  EXPECT_TRUE(value->dictionaryValue()->empty());
  EXPECT_EQ(value->description(), "{}");
}

TEST(PropertyValueDescription, ListsContainersLikeJson) {
  const auto nested = PropertyDictionary::make({{"b", PropertyValue::u32(7)}, {"a", PropertyValue::string("x")}});
  const auto value = PropertyValue::array({
      PropertyValue::i32(-1),
      PropertyValue::boolean(true),
      PropertyValue::f64(2.5),
      PropertyValue::string("q\"uote\\ tab\t nl\n ctl\x01"),
      PropertyValue::array({}),
      PropertyValue::dictionary(nested),
  });
  EXPECT_EQ(value->description(),
            R"([-1, 1, 2.5, "q\"uote\\ tab\t nl\n ctl\u0001", [], {"b": 7, "a": "x"}])");
  EXPECT_EQ(nested->description(), R"({"b": 7, "a": "x"})");
  EXPECT_EQ(PropertyDictionary::make({{"k\"ey", PropertyValue::u8(1)}})->description(), R"({"k\"ey": 1})");
}

TEST(PropertyValueDescription, TopLevelStringIsItself) {
  EXPECT_EQ(PropertyValue::string("a \"b\"\n")->description(), "a \"b\"\n");
  EXPECT_EQ(PropertyValue::string("")->description(), "");
}

// Records are formatted in the POSIX locale whatever locale the client's thread uses.
TEST(PropertyValueDescription, IgnoresACommaDecimalLocale) {
  const locale_t comma = tamsel::testing::commaDecimalLocale();
  ASSERT_NE(comma, static_cast<locale_t>(nullptr));
  tamsel::testing::ThreadLocaleScope scope(comma);
  ASSERT_STREQ(localeconv()->decimal_point, ",");

  EXPECT_EQ(PropertyValue::f64(1.5)->description(), "1.5");
  EXPECT_EQ(PropertyValue::f32(0.25f)->description(), "0.25");
  EXPECT_EQ(PropertyValue::i64(1234567)->description(), "1234567");
  EXPECT_EQ(PropertyValue::array({PropertyValue::f64(-0.5), PropertyValue::f64(1e-7)})->description(),
            "[-0.5, 1e-07]");
}

struct EqualityCase {
  const char* label;
  PropertyValueRef a;
  PropertyValueRef b;
  bool equal;
};

void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.label; }

class PropertyValueEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(PropertyValueEquality, ComparesKindAndValue) {
  const EqualityCase& c = GetParam();
  EXPECT_EQ(*c.a == *c.b, c.equal);
  EXPECT_EQ(*c.b == *c.a, c.equal);
}

PropertyValueRef dictionaryOf(std::vector<PropertyDictionary::Entry> entries) {
  return PropertyValue::dictionary(PropertyDictionary::make(std::move(entries)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyValueEquality,
    ::testing::Values(
        EqualityCase{"same u8", PropertyValue::u8(1), PropertyValue::u8(1), true},
        EqualityCase{"u8 and i32 differ", PropertyValue::u8(1), PropertyValue::i32(1), false},
        EqualityCase{"i32 and i64 differ", PropertyValue::i32(1), PropertyValue::i64(1), false},
        EqualityCase{"u32 and bool differ", PropertyValue::u32(1), PropertyValue::boolean(true), false},
        EqualityCase{"float and double differ", PropertyValue::f32(1.0f), PropertyValue::f64(1.0), false},
        EqualityCase{"different values", PropertyValue::u16(1), PropertyValue::u16(2), false},
        EqualityCase{"NaN equals nothing", PropertyValue::f64(kNaN), PropertyValue::f64(kNaN), false},
        EqualityCase{"signed zeros equal", PropertyValue::f64(0.0), PropertyValue::f64(-0.0), true},
        EqualityCase{"same text", PropertyValue::string("a"), PropertyValue::string("a"), true},
        EqualityCase{"different text", PropertyValue::string("a"), PropertyValue::string("b"), false},
        EqualityCase{"number and its text differ", PropertyValue::u8(1), PropertyValue::string("1"), false},
        EqualityCase{"arrays element by element",
                     PropertyValue::array({PropertyValue::u8(1), PropertyValue::string("x")}),
                     PropertyValue::array({PropertyValue::u8(1), PropertyValue::string("x")}), true},
        EqualityCase{"array order matters",
                     PropertyValue::array({PropertyValue::u8(1), PropertyValue::u8(2)}),
                     PropertyValue::array({PropertyValue::u8(2), PropertyValue::u8(1)}), false},
        EqualityCase{"array lengths", PropertyValue::array({PropertyValue::u8(1)}),
                     PropertyValue::array({PropertyValue::u8(1), PropertyValue::u8(1)}), false},
        EqualityCase{"dictionary order ignored",
                     dictionaryOf({{"a", PropertyValue::u8(1)}, {"b", PropertyValue::u8(2)}}),
                     dictionaryOf({{"b", PropertyValue::u8(2)}, {"a", PropertyValue::u8(1)}}), true},
        EqualityCase{"dictionary values compared",
                     dictionaryOf({{"a", PropertyValue::u8(1)}}), dictionaryOf({{"a", PropertyValue::u32(1)}}), false},
        EqualityCase{"dictionary keys compared",
                     dictionaryOf({{"a", PropertyValue::u8(1)}}), dictionaryOf({{"b", PropertyValue::u8(1)}}), false},
        EqualityCase{"dictionary sizes",
                     dictionaryOf({{"a", PropertyValue::u8(1)}}),
                     dictionaryOf({{"a", PropertyValue::u8(1)}, {"b", PropertyValue::u8(1)}}), false},
        EqualityCase{"nested dictionaries",
                     dictionaryOf({{"d", dictionaryOf({{"x", PropertyValue::string("y")}})}}),
                     dictionaryOf({{"d", dictionaryOf({{"x", PropertyValue::string("y")}})}}), true},
        EqualityCase{"empty array and empty dictionary differ", PropertyValue::array({}),
                     PropertyValue::dictionary(nullptr), false}),
    [](const auto& test) { return testNameOf(test.param.label); });

std::vector<std::string> keysOf(const PropertyDictionary& dictionary) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dictionary) keys.push_back(key);
  return keys;
}

using Keys = std::vector<std::string>;

TEST(PropertyDictionaryTest, KeepsInsertionOrder) {
  const auto dictionary = PropertyDictionary::make(
      {{"zeta", PropertyValue::u8(1)}, {"alpha", PropertyValue::u8(2)}, {"mid", PropertyValue::u8(3)}});
  EXPECT_EQ(keysOf(*dictionary), (Keys{"zeta", "alpha", "mid"}));
  EXPECT_EQ(dictionary->size(), 3u);
}

TEST(PropertyDictionaryTest, ConstructionReplacesRepeatedKeysInPlaceAndDropsNulls) {
  const PropertyDictionary dictionary({{"a", PropertyValue::u8(1)},
                                       {"b", PropertyValue::u8(2)},
                                       {"a", PropertyValue::u8(3)},
                                       {"c", nullptr},
                                       {"d", PropertyValue::u8(4)},
                                       {"b", nullptr}});
  EXPECT_EQ(keysOf(dictionary), (Keys{"a", "d"}));
  EXPECT_EQ(dictionary.find("a")->integerValue(), 3);
}

TEST(PropertyDictionaryTest, LooksUpByExactKey) {
  const auto value = PropertyValue::string("v");
  const auto dictionary = PropertyDictionary::make({{"Key", value}});
  EXPECT_EQ(dictionary->find("Key"), value.get());
  EXPECT_EQ(dictionary->get("Key"), value);
  EXPECT_TRUE(dictionary->contains("Key"));
  EXPECT_EQ(dictionary->find("key"), nullptr);
  EXPECT_EQ(dictionary->get("Ke"), nullptr);
  EXPECT_FALSE(dictionary->contains(""));
  EXPECT_TRUE(PropertyDictionary::make()->empty());
}

class MutablePropertyDictionaryTest : public ::testing::Test {
 protected:
  MutablePropertyDictionaryRef dictionary = MutablePropertyDictionary::make();

  void fill() {
    dictionary->set("one", PropertyValue::u8(1));
    dictionary->set("two", PropertyValue::u8(2));
    dictionary->set("three", PropertyValue::u8(3));
  }
};

TEST_F(MutablePropertyDictionaryTest, AppendsNewKeysInOrder) {
  fill();
  EXPECT_EQ(keysOf(*dictionary), (Keys{"one", "two", "three"}));
}

TEST_F(MutablePropertyDictionaryTest, ReplacesAnExistingKeyInPlace) {
  fill();
  dictionary->set("two", PropertyValue::string("deux"));
  EXPECT_EQ(keysOf(*dictionary), (Keys{"one", "two", "three"}));
  EXPECT_EQ(*dictionary->find("two")->stringValue(), "deux");
}

TEST_F(MutablePropertyDictionaryTest, NullValueAndRemoveDropTheKey) {
  fill();
  dictionary->set("two", nullptr);
  EXPECT_EQ(keysOf(*dictionary), (Keys{"one", "three"}));
  dictionary->remove("one");
  dictionary->remove("absent");
  EXPECT_EQ(keysOf(*dictionary), (Keys{"three"}));
  dictionary->set("one", PropertyValue::u8(1));
  EXPECT_EQ(keysOf(*dictionary), (Keys{"three", "one"}));
  dictionary->clear();
  EXPECT_TRUE(dictionary->empty());
}

TEST_F(MutablePropertyDictionaryTest, SnapshotIsUnaffectedByLaterChanges) {
  fill();
  const PropertyDictionaryRef snapshot = dictionary->snapshot();
  dictionary->set("one", PropertyValue::u8(9));
  dictionary->remove("three");
  EXPECT_EQ(keysOf(*snapshot), (Keys{"one", "two", "three"}));
  EXPECT_EQ(snapshot->find("one")->integerValue(), 1);
  EXPECT_FALSE(*snapshot == *dictionary);
}

TEST_F(MutablePropertyDictionaryTest, EqualsAnImmutableDictionaryWithTheSameEntries) {
  fill();
  const auto same = PropertyDictionary::make(
      {{"three", PropertyValue::u8(3)}, {"one", PropertyValue::u8(1)}, {"two", PropertyValue::u8(2)}});
  EXPECT_TRUE(*dictionary == *same);
  EXPECT_EQ(dictionary->description(), R"({"one": 1, "two": 2, "three": 3})");
}

}  // namespace
}  // namespace tamsel
