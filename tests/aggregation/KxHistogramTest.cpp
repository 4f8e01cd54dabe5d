#include <tamsel/aggregation/KxHistogram.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::tests {
namespace {

std::shared_ptr<KxHistogram> histogram(KxHistogramType type,
                                       std::optional<std::string_view> text = std::nullopt) {
  auto made = KxHistogram::initWithType_bucketValues(type, text);
  EXPECT_NE(made, nullptr);
  return made;
}

std::vector<uint32_t> counters(const KxHistogram& h) {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < h.bucketCount(); ++i) values.push_back(h.bucketValueAtIndex(i));
  return values;
}

// The bucket each sample falls in: the first bound at or above it, the last bucket beyond.
struct BucketCase {
  KxHistogramType type;
  uint32_t sample;
  uint32_t bucket;
};

class BucketSearch : public ::testing::TestWithParam<BucketCase> {};

TEST_P(BucketSearch, SampleFallsInTheBucketOfItsFirstBoundAtOrAbove) {
  const BucketCase c = GetParam();
  auto h = histogram(c.type);
  h->addValue(c.sample);
  for (uint32_t i = 0; i < h->bucketCount(); ++i) {
    EXPECT_EQ(h->bucketValueAtIndex(i), i == c.bucket ? 1u : 0u) << "bucket " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BucketSearch,
    ::testing::Values(BucketCase{0, 0, 0}, BucketCase{0, 15, 1}, BucketCase{0, 16, 2},
                      BucketCase{0, 1000, 8}, BucketCase{0, 1001, 9}, BucketCase{0, 2000, 9},
                      BucketCase{0, 4000000000u, 9}, BucketCase{9, 3, 0}, BucketCase{9, 4, 1},
                      BucketCase{9, 451, 13}, BucketCase{9, 600, 13}, BucketCase{9, 601, 13},
                      BucketCase{10, 0, 0}, BucketCase{10, 25, 0}, BucketCase{10, 8000, 18},
                      BucketCase{10, 8001, 19}, BucketCase{10, 10000, 19},
                      BucketCase{10, UINT32_MAX, 19}, BucketCase{12, 0, 0}, BucketCase{12, 8, 8},
                      BucketCase{12, 9, 9}, BucketCase{12, 250, 9}, BucketCase{13, 1280, 26},
                      BucketCase{14, 1949, 24}, BucketCase{7, 0, 0}, BucketCase{2, 9921, 37}));

struct TableCase {
  KxHistogramType type;
  uint32_t count;
  std::string ranges;
};

class RangeTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(RangeTables, HaveTheListedBoundsAndCounts) {
  const TableCase c = GetParam();
  uint32_t count = 99;
  EXPECT_NE(KxHistogram::bucketWithType_count(c.type, &count), nullptr);
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(KxHistogram::rangesDescription(c.type), c.ranges);
  EXPECT_EQ(histogram(c.type)->bucketCount(), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, RangeTables,
    ::testing::Values(
        TableCase{0, 10, "0,15,30,60,90,120,240,500,1000,2000"},
        TableCase{1, 19, "0,25,50,75,100,125,150,175,200,250,300,400,500,750,1000,1500,2000,4000,6000"},
        TableCase{2, 38, "10,15,20,36,52,68,84,100,116,132,164,196,228,260,299,355,422,502,597,692,802,930,1078,1250,1450,1681,1949,2260,2620,3038,3522,4084,4735,5490,6365,7380,8557,9920"},
        TableCase{3, 38, "10,15,20,36,52,68,84,100,116,132,164,196,228,260,299,355,422,502,597,692,802,930,1078,1250,1450,1681,1949,2260,2620,3038,3522,4084,4735,5490,6365,7380,8557,9920"},
        TableCase{4, 38, "10,15,20,36,52,68,84,100,116,132,164,196,228,260,299,355,422,502,597,692,802,930,1078,1250,1450,1681,1949,2260,2620,3038,3522,4084,4735,5490,6365,7380,8557,9920"},
        TableCase{5, 18, "0,20,40,60,80,120,150,200,250,300,400,500,750,1000,1500,2000,3000,8000"},
        TableCase{6, 18, "0,20,40,60,80,120,150,200,250,300,400,500,750,1000,1500,2000,3000,8000"},
        TableCase{7, 16, "40,60,80,120,150,200,250,300,400,500,750,1000,1500,2000,3000,8000"},
        TableCase{8, 7, "0,100,200,300,400,500,1000"},
        TableCase{9, 14, "3,10,20,30,50,100,150,200,250,300,350,400,450,600"},
        TableCase{10, 20, "25,50,75,100,125,150,175,200,250,300,400,500,1000,1500,2000,3000,4500,6500,8000,10000"},
        TableCase{11, 11, "50,55,60,65,70,75,80,85,90,95,100"},
        TableCase{12, 10, "0,1,2,3,4,5,6,7,8,9"},
        TableCase{13, 27, "192,256,320,384,432,448,464,480,512,528,576,608,640,720,768,784,816,832,848,912,944,960,1024,1072,1088,1168,1280"},
        TableCase{14, 25, "0,36,52,68,84,100,116,132,164,196,228,260,299,355,422,502,597,692,802,930,1078,1250,1450,1681,1949"}));

TEST(KxHistogram, EveryTypeHasATableOfItsOwn) {
  for (KxHistogramType a = 0; a < kKxHistogramTypeCount; ++a) {
    for (KxHistogramType b = a + 1; b < kKxHistogramTypeCount; ++b) {
      EXPECT_NE(KxHistogram::bucketWithType_count(a, nullptr),
                KxHistogram::bucketWithType_count(b, nullptr))
          << a << " and " << b;
    }
  }
}

TEST(KxHistogram, TypeOutsideTheTablesHasNoBuckets) {
  for (const KxHistogramType type : {-1, 15, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(type);
    uint32_t count = 99;
    EXPECT_EQ(KxHistogram::bucketWithType_count(type, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(KxHistogram::rangesDescription(type), "");
    auto h = histogram(type, "1,2,3");
    h->addValue(5);
    EXPECT_EQ(h->bucketCount(), 0u);
    EXPECT_EQ(h->ranges(), nullptr);
    EXPECT_EQ(h->description(), "");
    EXPECT_TRUE(h->array().empty());
    EXPECT_EQ(h->bucketValueAtIndex(0), 0u);
  }
}

TEST(KxHistogram, IncrementIsAddedWithWrapping) {
  auto h = histogram(0);
  h->addValue_withIncrement(20, 0);
  EXPECT_EQ(counters(*h), std::vector<uint32_t>(10, 0));
  h->addValue_withIncrement(20, UINT32_MAX);
  h->addValue_withIncrement(20, 3);
  EXPECT_EQ(h->bucketValueAtIndex(2), 2u);
  h->addValue(20);
  EXPECT_EQ(h->bucketValueAtIndex(2), 3u);
}

TEST(KxHistogram, BucketValuePastTheLastBucketIsZero) {
  auto h = histogram(12, "1,1,1,1,1,1,1,1,1,1");
  EXPECT_EQ(h->bucketValueAtIndex(9), 1u);
  EXPECT_EQ(h->bucketValueAtIndex(10), 0u);
  EXPECT_EQ(h->bucketValueAtIndex(UINT32_MAX), 0u);
}

TEST(KxHistogram, DescriptionWritesZeroCountsAsNothing) {
  auto h = histogram(0);
  EXPECT_EQ(h->description(), ",,,,,,,,,");
  h->addValue_withIncrement(0, 5);
  h->addValue_withIncrement(60, 2);
  h->addValue_withIncrement(5000, 1);
  EXPECT_EQ(h->description(), "5,,,2,,,,,,1");

  auto lastOnly = histogram(8);
  lastOnly->addValue_withIncrement(700, 4000000000u);
  EXPECT_EQ(lastOnly->description(), ",,,,,,4000000000");
}

TEST(KxHistogram, ArrayHoldsUnsigned32BitCountersInBucketOrder) {
  auto h = histogram(8, "1,,3,,,,7");
  const PropertyArray values = h->array();
  ASSERT_EQ(values.size(), 7u);
  const std::vector<int64_t> expected = {1, 0, 3, 0, 0, 0, 7};
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i]->kind(), PropertyValue::Kind::U32);
    EXPECT_EQ(values[i]->integerValue(), expected[i]);
  }
}

struct TextCase {
  const char* name;
  KxHistogramType type;
  std::string text;
  std::vector<uint32_t> counters;
};

class TextReading : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextReading, LoadsOnlyTextsOfTheRightPieceCount) {
  const TextCase& c = GetParam();
  EXPECT_EQ(counters(*histogram(c.type, c.text)), c.counters);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextReading,
    ::testing::Values(
        TextCase{"TooFewPieces", 0, "1,2", std::vector<uint32_t>(10, 0)},
        TextCase{"TooManyPieces", 8, "1,1,1,1,1,1,1,1", std::vector<uint32_t>(7, 0)},
        TextCase{"EmptyText", 8, "", std::vector<uint32_t>(7, 0)},
        TextCase{"NineCommas", 0, ",,,,,,,,,", std::vector<uint32_t>(10, 0)},
        TextCase{"LetterFirstSevenLast", 0, "x,,,,,,,,,7", {0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
        TextCase{"LeadingIntegerOfEachPiece", 8, " 12abc,\t+3,-1,0x5,9 9,,", {12, 3, 4294967295u, 0, 9, 0, 0}},
        TextCase{"SignWithoutDigits", 8, "-,+,- 1, 1,,,", {0, 0, 0, 1, 0, 0, 0}},
        TextCase{"CountersAbove2To31", 8, "4294967295,2147483648,,,,,", {4294967295u, 2147483648u, 0, 0, 0, 0, 0}},
        TextCase{"EndlessDigitsWrap", 8, "4294967296,99999999999999999999,,,,,", {0, 1661992959u, 0, 0, 0, 0, 0}},
        TextCase{"JunkBytes", 8, std::string("\xff\x00,\x80,,,,,", 9), std::vector<uint32_t>(7, 0)}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(KxHistogram, TextFormReadsBackExactly) {
  for (KxHistogramType type = 0; type < kKxHistogramTypeCount; ++type) {
    SCOPED_TRACE(type);
    auto h = histogram(type);
    for (uint32_t i = 0; i < h->bucketCount(); i += 3) {
      h->addValue_withIncrement(h->ranges()[i], i * 1000003u + (i % 2 ? 4000000000u : 1u));
    }
    auto again = histogram(type, h->description());
    EXPECT_EQ(counters(*again), counters(*h));
  }
}

TEST(KxHistogram, MergeAddsCountersOfTheSameTable) {
  auto a = histogram(0, "1,,,,,,,,,2");
  auto b = histogram(0, ",5,,,,,,,,3");
  EXPECT_TRUE(a->merge(b));
  EXPECT_EQ(counters(*a), (std::vector<uint32_t>{1, 5, 0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(counters(*b), (std::vector<uint32_t>{0, 5, 0, 0, 0, 0, 0, 0, 0, 3}));
  EXPECT_TRUE(a->merge(a));
  EXPECT_EQ(a->bucketValueAtIndex(9), 10u);
}

TEST(KxHistogram, MergeOfAnotherTableOrNoneChangesNothing) {
  const std::string text(37, ',');
  auto tbr = histogram(2, "1" + text);
  auto rbr = histogram(3, "2" + text);
  EXPECT_FALSE(rbr->merge(tbr));
  EXPECT_FALSE(tbr->merge(rbr));
  EXPECT_EQ(tbr->bucketValueAtIndex(0), 1u);
  EXPECT_EQ(rbr->bucketValueAtIndex(0), 2u);
  EXPECT_FALSE(tbr->merge(nullptr));
  EXPECT_EQ(tbr->bucketValueAtIndex(0), 1u);
  EXPECT_TRUE(histogram(-1)->merge(histogram(15)));
}

TEST(KxHistogram, ResetClearsEveryCounter) {
  auto h = histogram(12, "1,2,3,4,5,6,7,8,9,10");
  h->reset();
  EXPECT_EQ(counters(*h), std::vector<uint32_t>(10, 0));
  EXPECT_EQ(h->bucketCount(), 10u);
}

}  // namespace
}  // namespace tamsel::tests
