#include <tamsel/aggregation/CallSegment.h>

#include "ReportChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tamsel::tests {
namespace {

class CallSegmentTest : public ::testing::Test {
 protected:
  static std::shared_ptr<CallSegment> segment(std::optional<std::string_view> previous = "W:W:P:N") {
    auto made =
        CallSegment::initWithSegmentName_previousSegmentName_mode_deviceRole_transportType(
            "W:F:P:N", previous, 2, 1, 3);
    EXPECT_NE(made, nullptr);
    return made;
  }

  ReportingPeriodSandbox period_{1, 5};
};

TEST_F(CallSegmentTest, CreationNeedsASegmentName) {
  EXPECT_EQ(CallSegment::initWithSegmentName_previousSegmentName_mode_deviceRole_transportType(
                std::nullopt, "W:W:P:N", 0, 0, 0),
            nullptr);
}

TEST_F(CallSegmentTest, StartsEmptyWithItsNamesAndTheReportingDefaults) {
  period_.set(2, 3);
  auto s = segment(std::nullopt);
  EXPECT_EQ(s->segmentName(), "W:F:P:N");
  EXPECT_EQ(s->previousSegmentName(), std::nullopt);
  EXPECT_EQ(s->callMode(), 2u);
  EXPECT_EQ(s->callDeviceRole(), 1u);
  EXPECT_EQ(s->callTransportType(), 3u);
  EXPECT_EQ(s->interval(), 2);
  EXPECT_EQ(s->frequency(), 3);
  EXPECT_EQ(s->RTPeriod(), 6u);
  EXPECT_EQ(s->duration(), 0);
  EXPECT_EQ(s->adjustedDuration(), 0);
  EXPECT_EQ(s->RTT()->bucketCount(), 10u);
  EXPECT_EQ(s->TBR()->ranges(), KxHistogram::bucketWithType_count(2, nullptr));
  EXPECT_EQ(s->RBR()->ranges(), KxHistogram::bucketWithType_count(3, nullptr));
  EXPECT_EQ(s->SBR()->ranges(), KxHistogram::bucketWithType_count(4, nullptr));
  EXPECT_EQ(s->latency()->ranges(), KxHistogram::bucketWithType_count(5, nullptr));
  EXPECT_EQ(s->JBQSize()->ranges(), KxHistogram::bucketWithType_count(6, nullptr));
  EXPECT_EQ(s->videoJitter()->ranges(), KxHistogram::bucketWithType_count(8, nullptr));
  EXPECT_EQ(s->segmentReport(), nullptr);
}

TEST_F(CallSegmentTest, ReportNeedsTwoTicks) {
  auto s = segment();
  s->setDuration(1);
  EXPECT_EQ(s->segmentReport(), nullptr);
  s->setDuration(-5);
  EXPECT_EQ(s->segmentReport(), nullptr);
  s->setDuration(2);
  s->setAdjustedDuration(1);
  auto report = s->segmentReport();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->size(), 39u);
}

TEST_F(CallSegmentTest, ReportHoldsEveryEntryComputedFromTheFields) {
  auto s = segment();
  s->setDuration(10);
  s->setAdjustedDuration(9);  // stall base 45
  s->setTotalVideoStallTime(4.5);
  s->setMaxVideoStallInterval(1.25);
  s->setTotalAudioStallTime(9);
  s->setMaxAudioStallInterval(2.5);
  s->setTotalNoRemotePacketsTime(0.45);
  s->setMaxNoRemotePacketsInterval(0.333);
  s->setBBQueueTooLargeCount(9);
  s->setBBRateTooLowCount(18);
  s->setAudioFlushPacketCount(7);
  s->setAudioSentPacketCount(2000);
  s->setVideoFlushPacketCount(1);
  s->setVideoSentPacketCount(3);
  s->setPoorConnectionTotalLength(3);
  s->setPoorConnectionMaxLength(2);
  s->setPoorConnectionFrequency(2);
  s->setAverageTargetBitrate(4500);
  s->setAverageReceiveBitrate(900.9);
  s->setAverageSendBitrate(0.9);
  s->setAverageAudioErasuresRate(1000);
  s->RTT()->addValue(100);
  s->PLR()->addValue(50);
  s->PLR()->addValue(7000);
  s->videoResolution()->addValue(640);
  const std::string tenEmpty(9, ',');
  expectReport(s->segmentReport(),
               {{"CONFIG", std::string("W:F:P:N")},
                {"PREVCONFIG", std::string("W:W:P:N")},
                {"MODE", 2u},
                {"DEVROLE", 1u},
                {"TT", 3u},
                {"DRTN", 50u},
                {"PLR", histogramText(19, {{2, 1}, {18, 1}})},
                {"RTT", histogramText(10, {{5, 1}})},
                {"TBR", std::string(37, ',')},
                {"RBR", std::string(37, ',')},
                {"SBR", std::string(37, ',')},
                {"JBQS", std::string(17, ',')},
                {"JBT", std::string(15, ',')},
                {"LAT", std::string(17, ',')},
                {"VJ", std::string(6, ',')},
                {"FR", std::string(13, ',')},
                {"AE", std::string(19, ',')},
                {"VQS", std::string(10, ',')},
                {"PCON", tenEmpty},
                {"VRES", histogramText(27, {{12, 1}})},
                {"VEBR", std::string(24, ',')},
                {"TVSP", 1000u},    // 4.5 / 45 * 10000
                {"MVSI", 125u},     // 1.25 * 100
                {"TASP", 2000u},    // 9 / 45 * 10000
                {"MASI", 250u},
                {"TNRPP", 100u},    // 0.45 / 45 * 10000
                {"MNRPI", 33u},     // 33.3 truncated
                {"BBQTL", 2000u},   // 9 / 45 * 10000
                {"BBRTL", 4000u},
                {"AFP", 35u},       // 7 / 2000 * 10000
                {"VFP", 3333u},     // 1 / 3 * 10000
                {"SPCONTLEN", 15u}, // 5 * 3
                {"SPCONMAXLEN", 10u},
                {"SPCONFQ", 2u},
                {"SPCONP", 3333u},  // 3 / 9 * 10000
                {"SATXBR", 500000u},
                {"SARBR", 100100u}, // 900.9 / 9 * 1000
                {"SASBR", 100u},
                {"SAEAP", 111u}});  // 1000 / 9
}

TEST_F(CallSegmentTest, EntriesThatDivideByUsedTicksAreZeroWithoutThem) {
  auto s = segment();
  s->setDuration(3);
  s->setAdjustedDuration(0);
  s->setTotalVideoStallTime(3);
  s->setTotalAudioStallTime(3);
  s->setTotalNoRemotePacketsTime(3);
  s->setBBQueueTooLargeCount(3);
  s->setBBRateTooLowCount(3);
  s->setPoorConnectionTotalLength(3);
  s->setAverageTargetBitrate(3);
  s->setAverageReceiveBitrate(3);
  s->setAverageSendBitrate(3);
  s->setAverageAudioErasuresRate(3);
  auto report = s->segmentReport();
  for (const char* key : {"TVSP", "TASP", "TNRPP", "BBQTL", "BBRTL", "SPCONP", "SATXBR", "SARBR",
                          "SASBR", "SAEAP", "AFP", "VFP"}) {
    EXPECT_EQ(reportU32(report, key), 0u) << key;
  }
  EXPECT_EQ(reportU32(report, "SPCONTLEN"), 15u);
}

TEST_F(CallSegmentTest, AbsentPreviousNameIsReportedEmpty) {
  auto s = segment(std::nullopt);
  s->setDuration(2);
  EXPECT_EQ(reportString(s->segmentReport(), "PREVCONFIG"), "");
}

TEST_F(CallSegmentTest, NumbersBeyondTheReportRangeStayDefined) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  auto s = segment();
  s->setDuration(2);
  s->setAdjustedDuration(1);
  s->setMaxVideoStallInterval(std::nan(""));
  s->setMaxAudioStallInterval(kInf);
  s->setMaxNoRemotePacketsInterval(-0.015);  // -1.5 truncates to -1: its low 32 bits
  s->setTotalVideoStallTime(-kInf);
  s->setAverageTargetBitrate(4294967.5);  // * 1000 = 2^32 + 204
  s->setPoorConnectionMaxLength(1e300);
  auto report = s->segmentReport();
  EXPECT_EQ(reportU32(report, "MVSI"), 0u);
  EXPECT_EQ(reportU32(report, "MASI"), 0u);
  EXPECT_EQ(reportU32(report, "MNRPI"), 4294967295u);
  EXPECT_EQ(reportU32(report, "TVSP"), 0u);
  EXPECT_EQ(reportU32(report, "SATXBR"), 204u);
  EXPECT_EQ(reportU32(report, "SPCONMAXLEN"), 0u);
}

TEST_F(CallSegmentTest, RebuildingNeedsAReportWithATextConfig) {
  EXPECT_EQ(CallSegment::initWithDictionary(nullptr), nullptr);
  EXPECT_EQ(CallSegment::initWithDictionary(dict({{"DRTN", PropertyValue::u32(50)}})), nullptr);
  EXPECT_EQ(CallSegment::initWithDictionary(dict({{"CONFIG", PropertyValue::u32(7)}})), nullptr);
  auto minimal = CallSegment::initWithDictionary(dict({{"CONFIG", PropertyValue::string("")}}));
  ASSERT_NE(minimal, nullptr);
  EXPECT_EQ(minimal->segmentName(), "");
  EXPECT_EQ(minimal->previousSegmentName(), std::nullopt);
  EXPECT_EQ(minimal->duration(), 0);
  EXPECT_EQ(minimal->RTT()->description(), ",,,,,,,,,");
}

TEST_F(CallSegmentTest, RebuildingAReportReportsItAgain) {
  auto s = segment();
  s->setDuration(10);
  s->setAdjustedDuration(9);
  s->setTotalVideoStallTime(4.5);
  s->setMaxVideoStallInterval(1.25);
  s->setBBQueueTooLargeCount(9);
  s->setAudioFlushPacketCount(7);
  s->setAudioSentPacketCount(2000);
  s->setPoorConnectionFrequency(4);
  s->setAverageTargetBitrate(4500);
  for (const auto& h : {s->RTT(), s->PLR(), s->TBR(), s->RBR(), s->SBR(), s->JBQSize(),
                        s->JBTarget(), s->latency(), s->videoJitter(), s->framerate(),
                        s->audioErasures(), s->videoQualityScore(), s->poorConnection(),
                        s->videoResolution(), s->videoEncodingBitrate()}) {
    h->addValue_withIncrement(100, 3);
    h->addValue(5000);
  }
  const auto report = s->segmentReport();
  auto rebuilt = CallSegment::initWithDictionary(report);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->duration(), 10);
  EXPECT_EQ(rebuilt->adjustedDuration(), 9);
  EXPECT_DOUBLE_EQ(rebuilt->totalVideoStallTime(), 4.5);
  EXPECT_DOUBLE_EQ(rebuilt->maxVideoStallInterval(), 1.25);
  EXPECT_EQ(rebuilt->BBQueueTooLargeCount(), 9u);
  EXPECT_EQ(rebuilt->audioSentPacketCount(), 90000u);
  EXPECT_EQ(rebuilt->audioFlushPacketCount(), 315u);
  EXPECT_EQ(rebuilt->videoSentPacketCount(), 90000u);
  EXPECT_EQ(rebuilt->videoFlushPacketCount(), 0u);

  const auto again = rebuilt->segmentReport();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->size(), 39u);
  for (const char* key : {"CONFIG", "PREVCONFIG", "MODE", "DEVROLE", "TT", "DRTN", "PLR", "RTT",
                          "TBR", "RBR", "SBR", "JBQS", "JBT", "LAT", "VJ", "FR", "AE", "VQS",
                          "PCON", "VRES", "VEBR", "TVSP", "MVSI", "BBQTL", "AFP", "VFP"}) {
    ASSERT_NE(again->find(key), nullptr) << key;
    EXPECT_EQ(*again->find(key), *report->find(key)) << key;
  }
  // Not read back: the poor-connection figures and the sums.
  for (const char* key : {"SPCONFQ", "SATXBR", "SPCONTLEN", "SPCONMAXLEN", "SPCONP", "SARBR",
                          "SASBR", "SAEAP"}) {
    EXPECT_EQ(reportU32(again, key), 0u) << key;
  }
}

TEST_F(CallSegmentTest, RebuiltDurationComesFromTheReportedLength) {
  const auto rebuild = [](uint32_t drtn) {
    return CallSegment::initWithDictionary(
        dict({{"CONFIG", PropertyValue::string("S:S:R:N")}, {"DRTN", PropertyValue::u32(drtn)}}));
  };
  EXPECT_EQ(rebuild(0)->duration(), 0);
  EXPECT_EQ(rebuild(0)->adjustedDuration(), 0);
  EXPECT_EQ(rebuild(5)->duration(), 1);
  EXPECT_EQ(rebuild(5)->adjustedDuration(), 0);
  EXPECT_EQ(rebuild(14)->duration(), 2);  // 2.8 truncated
  EXPECT_EQ(rebuild(14)->adjustedDuration(), 1);
}

TEST_F(CallSegmentTest, RebuildingReadsMistypedEntriesAsDocumented) {
  auto rebuilt = CallSegment::initWithDictionary(
      dict({{"CONFIG", PropertyValue::string("F:S:R:D")},
            {"PREVCONFIG", PropertyValue::i32(3)},        // not a text: absent
            {"MODE", PropertyValue::string(" 12 calls")},  // leading integer
            {"DEVROLE", PropertyValue::f64(7.9)},          // truncated
            {"TT", PropertyValue::boolean(true)},
            {"DRTN", PropertyValue::string("50")},
            {"MVSI", PropertyValue::f64(std::nan(""))},
            {"MASI", PropertyValue::array({PropertyValue::u32(1)})},
            {"MNRPI", PropertyValue::i64(0x100000064)},  // low 32 bits: 100
            {"RTT", PropertyValue::u32(5)},              // not a text: empty histogram
            {"PLR", PropertyValue::string("1,2")},       // wrong piece count: empty
            {"VJ", PropertyValue::string("1,,,,,,9")}}));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->previousSegmentName(), std::nullopt);
  EXPECT_EQ(rebuilt->callMode(), 12u);
  EXPECT_EQ(rebuilt->callDeviceRole(), 7u);
  EXPECT_EQ(rebuilt->callTransportType(), 1u);
  EXPECT_EQ(rebuilt->duration(), 10);
  EXPECT_EQ(rebuilt->maxVideoStallInterval(), 0.0);
  EXPECT_EQ(rebuilt->maxAudioStallInterval(), 0.0);
  EXPECT_EQ(rebuilt->maxNoRemotePacketsInterval(), 1.0);
  EXPECT_EQ(rebuilt->RTT()->description(), ",,,,,,,,,");
  EXPECT_EQ(rebuilt->PLR()->description(), std::string(18, ','));
  EXPECT_EQ(rebuilt->videoJitter()->description(), "1,,,,,,9");
}

TEST_F(CallSegmentTest, RebuildingExtremeNumbersNeverOverflows) {
  // "DRTN" is read as a signed 32-bit integer; with a period of 1 the duration is INT32_MIN,
  // and the used ticks one less, wrapped.
  period_.set(1, 1);
  auto rebuilt = CallSegment::initWithDictionary(
      dict({{"CONFIG", PropertyValue::string("W:W:P:N")},
            {"DRTN", PropertyValue::u32(0x80000000u)},
            {"AFP", PropertyValue::i32(INT32_MIN)},
            {"TVSP", PropertyValue::i32(INT32_MAX)},
            {"BBQTL", PropertyValue::i32(INT32_MAX)}}));
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->duration(), INT32_MIN);
  EXPECT_EQ(rebuilt->adjustedDuration(), INT32_MAX);
  EXPECT_EQ(rebuilt->audioSentPacketCount(), uint64_t{INT32_MAX} * 10000);
  // INT32_MAX * INT32_MIN is negative: its value modulo 2^64.
  EXPECT_EQ(rebuilt->audioFlushPacketCount(),
            0u - static_cast<uint64_t>(int64_t{INT32_MAX} * -int64_t{INT32_MIN}));
  EXPECT_EQ(rebuilt->segmentReport(), nullptr);  // duration below 2
}

TEST_F(CallSegmentTest, MergeFoldsEveryStatistic) {
  auto into = segment();
  into->setDuration(3);
  into->setAdjustedDuration(2);
  into->setMaxVideoStallInterval(1.5);
  into->setMaxAudioStallInterval(0.5);
  into->setMaxNoRemotePacketsInterval(2);
  into->setPoorConnectionMaxLength(1);
  into->setTotalVideoStallTime(1);
  into->setBBQueueTooLargeCount(UINT32_MAX);
  into->setAudioSentPacketCount(10);
  into->setAverageSendBitrate(100);
  into->RBR()->addValue(100);

  auto other = CallSegment::initWithSegmentName_previousSegmentName_mode_deviceRole_transportType(
      "F:F:R:D", std::nullopt, 9, 9, 9);
  other->setDuration(INT32_MAX);
  other->setAdjustedDuration(4);
  other->setMaxVideoStallInterval(0.5);
  other->setMaxAudioStallInterval(1.5);
  other->setMaxNoRemotePacketsInterval(1);
  other->setPoorConnectionMaxLength(3);
  other->setTotalVideoStallTime(2.5);
  other->setTotalAudioStallTime(1);
  other->setTotalNoRemotePacketsTime(1);
  other->setPoorConnectionTotalLength(2);
  other->setPoorConnectionFrequency(1);
  other->setBBQueueTooLargeCount(2);
  other->setBBRateTooLowCount(5);
  other->setAudioSentPacketCount(UINT64_MAX);
  other->setAudioFlushPacketCount(3);
  other->setVideoSentPacketCount(4);
  other->setVideoFlushPacketCount(1);
  other->setAverageTargetBitrate(1);
  other->setAverageSendBitrate(2);
  other->setAverageReceiveBitrate(3);
  other->setAverageAudioErasuresRate(4);
  other->RBR()->addValue(100);
  other->SBR()->addValue(100);

  into->merge(other);
  EXPECT_EQ(into->segmentName(), "W:F:P:N");
  EXPECT_EQ(into->previousSegmentName(), "W:W:P:N");
  EXPECT_EQ(into->callMode(), 2u);
  EXPECT_EQ(into->duration(), INT32_MIN + 2);  // wraps
  EXPECT_EQ(into->adjustedDuration(), 6);
  EXPECT_EQ(into->maxVideoStallInterval(), 1.5);
  EXPECT_EQ(into->maxAudioStallInterval(), 1.5);
  EXPECT_EQ(into->maxNoRemotePacketsInterval(), 2.0);
  EXPECT_EQ(into->poorConnectionMaxLength(), 3.0);
  EXPECT_EQ(into->totalVideoStallTime(), 3.5);
  EXPECT_EQ(into->totalAudioStallTime(), 1.0);
  EXPECT_EQ(into->totalNoRemotePacketsTime(), 1.0);
  EXPECT_EQ(into->poorConnectionTotalLength(), 2.0);
  EXPECT_EQ(into->poorConnectionFrequency(), 1u);
  EXPECT_EQ(into->BBQueueTooLargeCount(), 1u);  // wraps
  EXPECT_EQ(into->BBRateTooLowCount(), 5u);
  EXPECT_EQ(into->audioSentPacketCount(), 9u);  // wraps
  EXPECT_EQ(into->audioFlushPacketCount(), 3u);
  EXPECT_EQ(into->videoSentPacketCount(), 4u);
  EXPECT_EQ(into->videoFlushPacketCount(), 1u);
  EXPECT_EQ(into->averageTargetBitrate(), 1.0);
  EXPECT_EQ(into->averageSendBitrate(), 102.0);
  EXPECT_EQ(into->averageReceiveBitrate(), 3.0);
  EXPECT_EQ(into->averageAudioErasuresRate(), 4.0);
  EXPECT_EQ(into->RBR()->bucketValueAtIndex(7), 2u);
  EXPECT_EQ(into->SBR()->bucketValueAtIndex(7), 1u);
  EXPECT_EQ(other->RBR()->bucketValueAtIndex(7), 1u);

  into->merge(nullptr);
  EXPECT_EQ(into->adjustedDuration(), 6);
}

TEST_F(CallSegmentTest, MergingRebuiltReportsAddsAllHistogramsAndWeightsFlushShares) {
  const auto histograms = [](const CallSegment& s) {
    return std::vector<std::shared_ptr<KxHistogram>>{
        s.RTT(), s.JBQSize(), s.JBTarget(), s.PLR(), s.latency(), s.TBR(), s.RBR(), s.SBR(),
        s.framerate(), s.audioErasures(), s.videoQualityScore(), s.poorConnection(),
        s.videoResolution(), s.videoEncodingBitrate(), s.videoJitter()};
  };
  // A report of `ticks` ticks whose audio flush share is afp / 10000.
  const auto rebuiltReport = [&](int32_t ticks, uint64_t flushed, uint64_t sent) {
    auto s = segment();
    s->setDuration(ticks);
    s->setAdjustedDuration(ticks - 1);
    s->setAudioFlushPacketCount(flushed);
    s->setAudioSentPacketCount(sent);
    for (const auto& h : histograms(*s)) h->addValue_withIncrement(0, 2);
    return CallSegment::initWithDictionary(s->segmentReport());
  };
  auto merged = segment();
  merged->merge(rebuiltReport(5, 6, 4000));  // 4 used ticks at AFP 15
  merged->merge(rebuiltReport(2, 4, 1000));  // 1 used tick at AFP 40
  for (const auto& h : histograms(*merged)) EXPECT_EQ(h->bucketValueAtIndex(0), 4u);
  const auto result = merged->segmentReport();
  EXPECT_EQ(reportU32(result, "DRTN"), 35u);
  EXPECT_EQ(reportU32(result, "AFP"), 20u);  // (4 * 15 + 1 * 40) / 5
}

}  // namespace
}  // namespace tamsel::tests
