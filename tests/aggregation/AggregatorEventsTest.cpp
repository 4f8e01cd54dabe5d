#include <tamsel/aggregation/KxAggregator.h>

#include "AggregatorDriver.h"
#include "aggregation/KxAggregatorTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tamsel::tests {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class AggregatorEventsTest : public ::testing::Test {
 protected:
  // Starts a segment and passes its ignored first message, so the next message is used.
  void startSegment() {
    call_.connect("p2p", "LTE", "LTE");
    call_.stats();
  }
  std::shared_ptr<CallSegment> segment() { return testing::currentSegmentOf(call_.aggregator()); }
  PropertyDictionaryRef callReport() { return call_.aggregator().aggregatedCallReport(); }

  ReportingPeriodSandbox period_{1, 5};
  AggregatorDriver call_;
};

// The bucket holding the only sample of a histogram, or -1.
int onlySampleBucket(const KxHistogram& h) {
  int found = -1;
  for (uint32_t i = 0; i < h.bucketCount(); ++i) {
    if (h.bucketValueAtIndex(i) == 0) continue;
    if (found != -1 || h.bucketValueAtIndex(i) != 1) return -2;
    found = static_cast<int>(i);
  }
  return found;
}

using HistogramOf = std::function<std::shared_ptr<KxHistogram>(const CallSegment&)>;

struct SampleCase {
  const char* name;
  Entries payload;
  HistogramOf histogram;
  int bucket;
};

class SampleBuckets : public AggregatorEventsTest,
                      public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleBuckets, UsedMessageAddsItsSampleToEachHistogram) {
  startSegment();
  call_.width(640);
  call_.stats(GetParam().payload);
  EXPECT_EQ(onlySampleBucket(*GetParam().histogram(*segment())), GetParam().bucket);
}

const HistogramOf kRTT = [](const CallSegment& s) { return s.RTT(); };
const HistogramOf kLatency = [](const CallSegment& s) { return s.latency(); };
const HistogramOf kSBR = [](const CallSegment& s) { return s.SBR(); };
const HistogramOf kRBR = [](const CallSegment& s) { return s.RBR(); };
const HistogramOf kFramerate = [](const CallSegment& s) { return s.framerate(); };
const HistogramOf kErasures = [](const CallSegment& s) { return s.audioErasures(); };

INSTANTIATE_TEST_SUITE_P(
    Samples, SampleBuckets,
    ::testing::Values(
        SampleCase{"RTT", {{"RTT", PropertyValue::u32(100)}}, kRTT, 5},
        SampleCase{"RTTAsInt64KeepsLow32Bits", {{"RTT", PropertyValue::i64((int64_t{1} << 32) + 16)}}, kRTT, 2},
        SampleCase{"RTTAsTextIsAbsent", {{"RTT", PropertyValue::string("100")}}, kRTT, 0},
        SampleCase{"Latency", {{"RTT", PropertyValue::u32(100)}, {"AJQS", PropertyValue::u32(60)}}, kLatency, 6},
        SampleCase{"LatencyHalvesRoundingDown", {{"RTT", PropertyValue::u32(101)}, {"AJQS", PropertyValue::u32(60)}}, kLatency, 6},
        SampleCase{"LatencyOfNothingIs25", {}, kLatency, 2},
        SampleCase{"LatencyWraps", {{"RTT", PropertyValue::u32(UINT32_MAX)}, {"AJQS", PropertyValue::u32(UINT32_MAX)}}, kLatency, 17},
        SampleCase{"SendIsAudioPlusVideo", {{"ATxR", PropertyValue::u32(40)}, {"VTxR", PropertyValue::u32(400)}}, kSBR, 17},
        SampleCase{"SendWraps", {{"ATxR", PropertyValue::u32(UINT32_MAX)}, {"VTxR", PropertyValue::u32(2)}}, kSBR, 0},
        SampleCase{"ReceiveIsAudioPlusVideo", {{"ARxR", PropertyValue::u32(30)}, {"VRxR", PropertyValue::u32(300)}}, kRBR, 15},
        SampleCase{"FrameRateTimesTen", {{"ARFr", PropertyValue::f64(29.97)}}, kFramerate, 9},
        SampleCase{"FrameRateFromInteger", {{"ARFr", PropertyValue::i32(30)}}, kFramerate, 9},
        SampleCase{"FrameRateNaN", {{"ARFr", PropertyValue::f64(kNaN)}}, kFramerate, 0},
        SampleCase{"ErasureFraction", {{"FrameErasureRate", PropertyValue::f32(0.05f)}}, kErasures, 11},
        SampleCase{"ErasureHuge", {{"FrameErasureRate", PropertyValue::f64(1e300)}}, kErasures, 0},
        SampleCase{"ErasureNegative", {{"FrameErasureRate", PropertyValue::f64(-0.001)}}, kErasures, 19}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AggregatorEventsTest, EveryHistogramGetsItsSample) {
  startSegment();
  call_.width(640);
  call_.stats({{"RTT", PropertyValue::u32(100)},  {"AJQS", PropertyValue::u32(60)},
               {"PLR", PropertyValue::u32(50)},   {"TTxR", PropertyValue::u32(500)},
               {"NJB", PropertyValue::u32(80)},   {"VJ", PropertyValue::u32(10)},
               {"ARFr", PropertyValue::f64(29.97)}, {"VQS", PropertyValue::u32(90)},
               {"VTxR", PropertyValue::u32(400)}, {"ATxR", PropertyValue::u32(40)},
               {"ARxR", PropertyValue::u32(30)},  {"VRxR", PropertyValue::u32(300)},
               {"FrameErasureRate", PropertyValue::f32(0.05f)}});
  const auto s = segment();
  EXPECT_EQ(onlySampleBucket(*s->RTT()), 5);
  EXPECT_EQ(onlySampleBucket(*s->JBQSize()), 3);
  EXPECT_EQ(onlySampleBucket(*s->latency()), 6);
  EXPECT_EQ(onlySampleBucket(*s->PLR()), 2);
  EXPECT_EQ(onlySampleBucket(*s->TBR()), 17);
  EXPECT_EQ(onlySampleBucket(*s->JBTarget()), 2);
  EXPECT_EQ(onlySampleBucket(*s->videoJitter()), 1);
  EXPECT_EQ(onlySampleBucket(*s->framerate()), 9);
  EXPECT_EQ(onlySampleBucket(*s->videoQualityScore()), 8);
  EXPECT_EQ(onlySampleBucket(*s->videoEncodingBitrate()), 14);
  EXPECT_EQ(onlySampleBucket(*s->SBR()), 17);
  EXPECT_EQ(onlySampleBucket(*s->RBR()), 15);
  EXPECT_EQ(onlySampleBucket(*s->videoResolution()), 12);
  EXPECT_EQ(onlySampleBucket(*s->audioErasures()), 11);
  EXPECT_EQ(onlySampleBucket(*s->poorConnection()), 0);
  EXPECT_EQ(s->averageTargetBitrate(), 500.0);
  EXPECT_EQ(s->averageSendBitrate(), 440.0);
  EXPECT_EQ(s->averageReceiveBitrate(), 330.0);
  EXPECT_EQ(s->averageAudioErasuresRate(), 500.0);
  EXPECT_EQ(s->duration(), 2);
  EXPECT_EQ(s->adjustedDuration(), 1);
}

TEST_F(AggregatorEventsTest, StallTimesAreClampedAboveAtThePeriodOnly) {
  startSegment();
  call_.stats({{"VST", PropertyValue::f64(7.5)}, {"NPT", PropertyValue::f64(5)}});
  call_.stats({{"VST", PropertyValue::f64(kNaN)}, {"NPT", PropertyValue::f64(kInf)}});
  call_.stats({{"VST", PropertyValue::f64(-2)}, {"NPT", PropertyValue::f64(0.25)}});
  call_.stats({{"VST", PropertyValue::string("3")}, {"NPT", PropertyValue::i32(1)}});
  const auto s = segment();
  EXPECT_EQ(s->totalVideoStallTime(), 8.0);  // 5 + 5 - 2 + 0
  EXPECT_EQ(s->maxVideoStallInterval(), 5.0);
  EXPECT_EQ(s->totalNoRemotePacketsTime(), 11.25);
  EXPECT_EQ(s->maxNoRemotePacketsInterval(), 5.0);
  const auto report = callReport();
  EXPECT_EQ(reportU32(report, "VSMAX"), 500u);
  EXPECT_EQ(reportU32(report, "VSP"), 4000u);  // 8 / (5 * 4) * 10000
}

TEST_F(AggregatorEventsTest, AudioStallIsTheClampedIncreaseOfTheCumulativeTime) {
  startSegment();
  for (const double apt : {0.0, 2.0, 2.0, 9.0, 4.0}) call_.stats({{"APT", PropertyValue::f64(apt)}});
  const auto s = segment();
  EXPECT_EQ(s->totalAudioStallTime(), 2.0);  // 0 + 2 + 0 + 5 - 5
  EXPECT_EQ(s->maxAudioStallInterval(), 5.0);
  EXPECT_EQ(reportU32(callReport(), "ASMAX"), 500u);
}

TEST_F(AggregatorEventsTest, IgnoredFirstMessagesDoNotMoveTheReferences) {
  call_.stats({{"APT", PropertyValue::f64(1)}, {"VPS", PropertyValue::u32(40)}});  // no segment
  call_.connect("p2p", "LTE", "LTE");
  call_.stats({{"APT", PropertyValue::f64(3)}, {"VPS", PropertyValue::u32(100)}});  // first
  call_.stats({{"APT", PropertyValue::f64(4)}, {"VPS", PropertyValue::u32(150)},
               {"APS", PropertyValue::u32(70)}});
  auto s = segment();
  EXPECT_EQ(s->totalAudioStallTime(), 4.0);
  EXPECT_EQ(s->videoSentPacketCount(), 150u);
  EXPECT_EQ(s->audioSentPacketCount(), 70u);

  // The references belong to the call: the next segment's first used message counts from them.
  call_.connect("relay", "LTE", "LTE");
  call_.stats({{"APT", PropertyValue::f64(4.5)}, {"VPS", PropertyValue::u32(190)}});  // first
  call_.stats({{"APT", PropertyValue::f64(5)}, {"VPS", PropertyValue::u32(200)},
               {"APS", PropertyValue::u32(75)}});
  s = segment();
  EXPECT_EQ(s->totalAudioStallTime(), 1.0);
  EXPECT_EQ(s->videoSentPacketCount(), 50u);
  EXPECT_EQ(s->audioSentPacketCount(), 5u);
}

TEST_F(AggregatorEventsTest, SentPacketCountersWrapAt32Bits) {
  startSegment();
  call_.stats({{"VPS", PropertyValue::u32(UINT32_MAX - 5)}, {"APS", PropertyValue::u32(10)}});
  EXPECT_EQ(segment()->videoSentPacketCount(), uint64_t{UINT32_MAX} - 5);
  call_.stats({{"VPS", PropertyValue::u32(6)}, {"APS", PropertyValue::i64((int64_t{3} << 32) + 25)}});
  auto s = segment();
  EXPECT_EQ(s->videoSentPacketCount(), uint64_t{UINT32_MAX} - 5 + 12);
  EXPECT_EQ(s->audioSentPacketCount(), 25u);  // only the low 32 bits are a count
  call_.stats({{"VPS", PropertyValue::i32(-1)}, {"APS", PropertyValue::u32(20)}});
  s = segment();
  EXPECT_EQ(s->videoSentPacketCount(), uint64_t{UINT32_MAX} - 5 + 12 + (UINT32_MAX - 6));
  EXPECT_EQ(s->audioSentPacketCount(), uint64_t{25} + UINT32_MAX - 4);  // a decrease wraps too
}

TEST_F(AggregatorEventsTest, FlushedPacketsAreCappedByThePacketsSent) {
  startSegment();
  call_.stats({{"VPS", PropertyValue::u32(20)}, {"VPF", PropertyValue::u32(50)},
               {"APS", PropertyValue::u32(20)}, {"APF", PropertyValue::u32(5)}});
  call_.stats({{"VPS", PropertyValue::u32(20)}, {"VPF", PropertyValue::u32(50)},
               {"APS", PropertyValue::u32(20)}, {"APF", PropertyValue::u32(5)}});
  const auto s = segment();
  EXPECT_EQ(s->videoFlushPacketCount(), 20u);
  EXPECT_EQ(s->audioFlushPacketCount(), 5u);  // nothing sent in the second period
}

TEST_F(AggregatorEventsTest, BufferEventsAreSummedWithWrapping) {
  startSegment();
  call_.stats({{"VFL", PropertyValue::u32(UINT32_MAX)}, {"AFL", PropertyValue::u32(3)}});
  call_.stats({{"VFL", PropertyValue::u32(2)}, {"AFL", PropertyValue::boolean(true)}});
  const auto s = segment();
  EXPECT_EQ(s->BBQueueTooLargeCount(), 1u);
  EXPECT_EQ(s->BBRateTooLowCount(), 4u);
}

TEST_F(AggregatorEventsTest, DegradedVideoRunsAreCountedPerUsedTick) {
  startSegment();
  call_.degraded(true);
  call_.stats();
  call_.stats();
  EXPECT_EQ(testing::degradedVideoStateOf(call_.aggregator()).degradedVideoCounter, 2u);
  call_.degraded(false);
  call_.stats();
  const auto s = segment();
  EXPECT_EQ(s->poorConnectionFrequency(), 1u);
  EXPECT_EQ(s->poorConnectionTotalLength(), 2.0);
  EXPECT_EQ(s->poorConnectionMaxLength(), 2.0);
  EXPECT_EQ(s->poorConnection()->description(), histogramText(10, {{0, 2}, {2, 1}}));
  const auto report = callReport();
  EXPECT_EQ(reportU32(report, "PCONFQ"), 1u);
  EXPECT_EQ(reportU32(report, "PCONMAX"), 10u);
  EXPECT_EQ(reportU32(report, "PCONP"), 6666u);  // 2 / 3 * 10000
}

TEST_F(AggregatorEventsTest, OnlyVideoPausedOfType4WithAPayloadSetsTheDegradedState) {
  call_.send(kVideoPaused, 3, dict({{"Degr", PropertyValue::boolean(true)}}));
  EXPECT_FALSE(testing::degradedVideoStateOf(call_.aggregator()).degradedVideo);
  call_.degraded(true);
  call_.send(kVideoPaused, 4, nullptr);
  EXPECT_TRUE(testing::degradedVideoStateOf(call_.aggregator()).degradedVideo);
  call_.send(kVideoPaused, 4, dict({{"Degr", PropertyValue::string("false")}}));  // not a number
  EXPECT_FALSE(testing::degradedVideoStateOf(call_.aggregator()).degradedVideo);
  call_.send(kVideoPaused, 4, dict({{"Degr", PropertyValue::i32(2)}}));
  EXPECT_TRUE(testing::degradedVideoStateOf(call_.aggregator()).degradedVideo);
}

TEST_F(AggregatorEventsTest, ModeRoleAndTransportGoToTheCallAndTheNextSegment) {
  startSegment();
  call_.send(kModeRoleTransport, 2,
             dict({{"DeviceRole", PropertyValue::i32(1)},
                   {"TransportType", PropertyValue::i32(70000)}}));
  auto report = callReport();
  EXPECT_EQ(reportU32(report, "MODE"), 2u);
  EXPECT_EQ(reportU32(report, "DEVROLE"), 1u);
  EXPECT_EQ(reportU32(report, "TT"), 4464u);
  EXPECT_EQ(segment()->callMode(), 0u);  // no new segment
  call_.connect("relay", "LTE", "LTE");
  const auto s = segment();
  EXPECT_EQ(s->callMode(), 2u);
  EXPECT_EQ(s->callDeviceRole(), 1u);
  EXPECT_EQ(s->callTransportType(), 4464u);
  call_.send(kModeRoleTransport, 65535, nullptr);
  report = callReport();
  EXPECT_EQ(reportU32(report, "MODE"), 65535u);
  EXPECT_EQ(reportU32(report, "TT"), 0u);
}

TEST_F(AggregatorEventsTest, ChangeOfTheRemoteInterfaceAloneStartsASegment) {
  call_.connect("p2p", "LTE", "LTE");
  call_.connect("p2p", "LTE", "NonCellular");
  const auto report = callReport();
  EXPECT_EQ(reportString(report, "LASTCONFIG"), "F:W:P:N");
  EXPECT_EQ(reportU32(report, "NUMSEGS"), 2u);
}

TEST_F(AggregatorEventsTest, DuplicationOffWhileOffChangesNothing) {
  call_.connect("p2p", "LTE", "LTE");
  call_.send(kDuplication, 1);
  call_.send(kDuplication, 7);
  const auto report = callReport();
  EXPECT_EQ(reportU32(report, "NUMSEGS"), 1u);
  EXPECT_EQ(reportU32(report, "DUPSWCNT"), 0u);
}

TEST_F(AggregatorEventsTest, WidthIsSampledByLaterTicksOnly) {
  startSegment();
  call_.stats();
  call_.width(1280);
  call_.stats();
  call_.width(-1);  // low 32 bits: above every bound
  call_.stats();
  call_.send(kVideoProperties, 0, dict({{"Width", PropertyValue::string("640")}}));
  call_.stats();
  EXPECT_EQ(segment()->videoResolution()->description(), histogramText(27, {{0, 2}, {26, 2}}));
}

TEST_F(AggregatorEventsTest, CallEndErrorKeepsLow32Bits) {
  startSegment();
  call_.send(kCallEndError, 1,
             dict({{"CallEndError", PropertyValue::i64((int64_t{1} << 32) + 7)},
                   {"Term", PropertyValue::u16(12)}}));
  auto report = callReport();
  EXPECT_EQ(reportU32(report, "ERR"), 7u);
  EXPECT_EQ(reportU32(report, "DERR"), 12u);
  call_.send(kCallEndError, 0, dict({{"CallEndError", PropertyValue::u32(1)}}));
  call_.send(kCallEndError, 1, nullptr);
  report = callReport();
  EXPECT_EQ(reportU32(report, "ERR"), 7u);
  EXPECT_EQ(reportU32(report, "DERR"), 12u);
}

TEST_F(AggregatorEventsTest, MessagesWithoutPayloadAreProcessedWhereConsumed) {
  call_.send(kConnection, 0, nullptr);  // every field none: a change
  call_.send(kConnection, 0, nullptr);  // fields that hold none always change
  call_.send(kRealTimeStats, 9, nullptr);
  call_.send(kRealTimeStats, 0, nullptr);
  call_.send(kVideoProperties, 0, nullptr);
  const auto s = segment();
  EXPECT_EQ(s->duration(), 2);
  EXPECT_EQ(onlySampleBucket(*s->RTT()), 0);
  EXPECT_EQ(onlySampleBucket(*s->latency()), 2);
  const auto report = callReport();
  EXPECT_EQ(reportString(report, "LASTCONFIG"), "W:W:P:N");
  EXPECT_EQ(reportU32(report, "NUMSEGS"), 2u);
}

TEST_F(AggregatorEventsTest, OtherMessagesAreIgnored) {
  startSegment();
  call_.stats({{"RTT", PropertyValue::u32(10)}});
  const auto before = callReport();
  const auto payload = dict({{"ConnectionType", PropertyValue::string("relay")},
                             {"Width", PropertyValue::i32(1280)},
                             {"Degr", PropertyValue::boolean(true)}});
  for (const auto& [category, type] : std::vector<std::pair<uint16_t, uint16_t>>{
           {53, 0}, {51, 1}, {30, 1}, {8, 0}, {39, 2}, {0, 0}, {70, 0}, {71, 0}, {65535, 65535}}) {
    call_.send(category, type, payload);
  }
  const auto after = callReport();
  EXPECT_EQ(*after, *before);
  call_.stats();
  EXPECT_EQ(segment()->videoResolution()->bucketValueAtIndex(0), 2u);
  EXPECT_EQ(segment()->poorConnection()->bucketValueAtIndex(0), 2u);
}

TEST_F(AggregatorEventsTest, BadPayloadsNeverCorruptLaterAggregation) {
  startSegment();
  call_.stats({{"RTT", PropertyValue::array({PropertyValue::u32(5)})},
               {"VST", PropertyValue::dictionary(dict({}))},
               {"APT", PropertyValue::f64(kNaN)},
               {"NPT", PropertyValue::f64(-kInf)},
               {"TTxR", PropertyValue::f64(1e300)},
               {"VPS", PropertyValue::f64(-1e300)},
               {"ARFr", PropertyValue::f64(kInf)},
               {"FrameErasureRate", PropertyValue::f64(kNaN)}});
  call_.stats({{"RTT", PropertyValue::u32(100)}, {"APT", PropertyValue::f64(1)},
               {"VST", PropertyValue::f64(1)}});
  const auto s = segment();
  EXPECT_EQ(s->adjustedDuration(), 2);
  EXPECT_EQ(s->RTT()->bucketValueAtIndex(0), 1u);
  EXPECT_EQ(s->RTT()->bucketValueAtIndex(5), 1u);
  EXPECT_EQ(s->totalVideoStallTime(), 1.0);
  EXPECT_EQ(s->totalAudioStallTime(), 10.0);  // NaN counts as a whole period, twice
  EXPECT_EQ(s->totalNoRemotePacketsTime(), -kInf);  // a negative time lowers the sum
  const auto report = s->segmentReport();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(reportU32(report, "TNRPP"), 0u);
  EXPECT_EQ(reportU32(report, "TASP"), 10000u);
}

}  // namespace
}  // namespace tamsel::tests
