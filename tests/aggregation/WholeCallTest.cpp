// A whole call driven by messages, its segment and call reports checked entry by entry against
// values worked out by hand. The statistics period is 5.
#include <tamsel/aggregation/KxAggregator.h>

#include "AggregatorDriver.h"

#include <gtest/gtest.h>

namespace tamsel::tests {
namespace {

// The statistics every used message of the call carries, unless a tick says otherwise. Their
// samples fall in these buckets: RTT 100 -> 5 (<= 120), AJQS 60 -> 3, latency 50 + 60 + 25 = 135
// -> 6 (<= 150), PLR 50 -> 2, TTxR 500 -> 17 (<= 502), NJB 80 -> 2, VJ 10 -> 1, ARFr 29.97 ->
// 299 -> 9 (<= 300), VQS 90 -> 8, VTxR 400 -> 14 (<= 422), send 40 + 400 = 440 -> 17 (<= 502),
// receive 30 + 300 = 330 -> 15 (<= 355), erasures 0.05 -> 500 -> 11.
struct Tick {
  uint32_t RTT = 100;
  double VST = 0;
  double APT = 0;
  double NPT = 0;
  uint32_t VPS = 0;
  uint32_t APS = 0;
  uint32_t VPF = 10;
  uint32_t APF = 4;
};

Entries payloadOf(const Tick& t) {
  return {{"RTT", PropertyValue::u32(t.RTT)},
          {"AJQS", PropertyValue::u32(60)},
          {"PLR", PropertyValue::u32(50)},
          {"TTxR", PropertyValue::u32(500)},
          {"NJB", PropertyValue::u32(80)},
          {"VJ", PropertyValue::u32(10)},
          {"ARFr", PropertyValue::f64(29.97)},
          {"VQS", PropertyValue::u32(90)},
          {"VTxR", PropertyValue::u32(400)},
          {"VST", PropertyValue::f64(t.VST)},
          {"APT", PropertyValue::f64(t.APT)},
          {"NPT", PropertyValue::f64(t.NPT)},
          {"VPS", PropertyValue::u32(t.VPS)},
          {"APS", PropertyValue::u32(t.APS)},
          {"VPF", PropertyValue::u32(t.VPF)},
          {"APF", PropertyValue::u32(t.APF)},
          {"VFL", PropertyValue::u32(1)},
          {"AFL", PropertyValue::u32(0)},
          {"ATxR", PropertyValue::u32(40)},
          {"ARxR", PropertyValue::u32(30)},
          {"VRxR", PropertyValue::u32(300)},
          {"FrameErasureRate", PropertyValue::f32(0.05f)}};
}

// The histogram entries every used tick of a segment fills alike, for `used` ticks.
ExpectedReport steadyHistograms(uint32_t used) {
  return {{"PLR", histogramText(19, {{2, used}})},   {"TBR", histogramText(38, {{17, used}})},
          {"RBR", histogramText(38, {{15, used}})},  {"SBR", histogramText(38, {{17, used}})},
          {"JBQS", histogramText(18, {{3, used}})},  {"JBT", histogramText(16, {{2, used}})},
          {"VJ", histogramText(7, {{1, used}})},     {"FR", histogramText(14, {{9, used}})},
          {"AE", histogramText(20, {{11, used}})},   {"VQS", histogramText(11, {{8, used}})},
          {"VEBR", histogramText(25, {{14, used}})}};
}

ExpectedReport joined(ExpectedReport a, const ExpectedReport& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class WholeCallTest : public ::testing::Test {
 protected:
  void tick(const Tick& t) { call_.stats(payloadOf(t)); }

  ReportingPeriodSandbox period_{1, 5};
  AggregatorDriver call_;
};

TEST_F(WholeCallTest, SegmentAndCallReportsMatchTheHandWorkedFigures) {
  call_.send(kModeRoleTransport, 2,
             dict({{"DeviceRole", PropertyValue::i32(1)}, {"TransportType", PropertyValue::i32(3)}}));
  tick({.APT = 0.5, .VPS = 50, .APS = 60});  // before any segment: counted in the length only

  // Segment 1, W:F:P:N: its first message is ignored, four are used.
  call_.connect("p2p", "NonCellular", "LTE");
  call_.width(640);
  tick({.APT = 1.0, .VPS = 100, .APS = 200});  // ignored; the references stay at 0
  tick({.RTT = 100, .VST = 1.0, .APT = 2.0, .NPT = 0.5, .VPS = 1000, .APS = 2000});
  call_.degraded(true);
  tick({.RTT = 200, .VST = 7.5, .APT = 9.0, .NPT = 0.5, .VPS = 2000, .APS = 4000, .VPF = 2000});
  tick({.RTT = 100, .VST = -1.0, .APT = 9.0, .NPT = 6.0, .VPS = 2500, .APS = 5000, .VPF = 0, .APF = 0});
  call_.degraded(false);
  tick({.RTT = 100, .VST = 0, .APT = 10.0, .NPT = 0.5, .VPS = 3000, .APS = 6000, .VPF = 5, .APF = 1});

  // Handover of the local side to LTE: segment 2, F:F:P:N.
  call_.connect("p2p", "LTE", "LTE");
  call_.width(1280);
  tick({.APT = 12.0, .VPS = 3500, .APS = 7000});  // ignored
  tick({.VST = 0, .APT = 12.0, .VPS = 4000, .APS = 8000});
  call_.degraded(true);
  tick({.VST = 2.0, .APT = 12.0, .VPS = 5000, .APS = 10000});
  tick({.VST = 2.0, .APT = 13.0, .VPS = 6000, .APS = 12000});

  // Duplication starts while a degraded run of 2 is going on: segment 3, F:F:P:D.
  call_.duplication(true);
  tick({.APT = 14.0, .VPS = 7000, .APS = 14000});  // ignored
  tick({.APT = 14.0, .VPS = 8000, .APS = 16000});  // still degraded: a new run
  call_.degraded(false);
  tick({.APT = 14.0, .VPS = 9000, .APS = 18000});  // the run ends at 1

  call_.send(kCallEndError, 1,
             dict({{"CallEndError", PropertyValue::u32(7)}, {"Term", PropertyValue::u32(12)}}));
  const auto [lastSegment, callReport] = call_.endCall();

  const auto reports = call_.delegate().reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0], nullptr);  // no segment before the first

  // Segment 1: 5 ticks, 4 used, stall base 5 * 4 = 20.
  //   video stall 1 + 5 (7.5 clamped) - 1 + 0 = 5, max 5; audio stall 2 + 5 (7 clamped) + 0 + 1
  //   = 8, max 5; no packets 0.5 + 0.5 + 5 + 0.5 = 6.5, max 5; video sent 1000 + 1000 + 500 +
  //   500 = 3000, flushed 10 + 1000 + 0 + 5 = 1015; audio sent 6000, flushed 9; VFL 4.
  //   Degraded run of 2 (ticks 2 and 3), ended by tick 4.
  expectReport(reports[1],
               joined(steadyHistograms(4),
                      {{"CONFIG", std::string("W:F:P:N")},
                       {"PREVCONFIG", std::string("")},
                       {"MODE", 2u},
                       {"DEVROLE", 1u},
                       {"TT", 3u},
                       {"DRTN", 25u},
                       {"RTT", histogramText(10, {{5, 3}, {6, 1}})},
                       {"LAT", histogramText(18, {{6, 3}, {7, 1}})},  // 185 <= 200
                       {"PCON", histogramText(10, {{0, 3}, {2, 1}})},
                       {"VRES", histogramText(27, {{12, 4}})},
                       {"TVSP", 2500u},  // 5 / 20
                       {"MVSI", 500u},
                       {"TASP", 4000u},  // 8 / 20
                       {"MASI", 500u},
                       {"TNRPP", 3250u},  // 6.5 / 20
                       {"MNRPI", 500u},
                       {"BBQTL", 2000u},  // 4 / 20
                       {"BBRTL", 0u},
                       {"AFP", 15u},     // 9 / 6000
                       {"VFP", 3383u},   // 1015 / 3000
                       {"SPCONTLEN", 10u},
                       {"SPCONMAXLEN", 10u},
                       {"SPCONFQ", 1u},
                       {"SPCONP", 5000u},  // 2 / 4
                       {"SATXBR", 500000u},
                       {"SARBR", 330000u},
                       {"SASBR", 440000u},
                       {"SAEAP", 500u}}));

  // Segment 2: 4 ticks, 3 used, stall base 15. Audio stall 12 - 10 = 2 (the ignored message's
  // period included), 0, 1; video stall 0 + 2 + 2; sent video 3 * 1000, audio 3 * 2000; a run of
  // 2 still going on is closed by the flush: sampled, but not a finished run.
  expectReport(reports[2],
               joined(steadyHistograms(3),
                      {{"CONFIG", std::string("F:F:P:N")},
                       {"PREVCONFIG", std::string("W:F:P:N")},
                       {"MODE", 2u},
                       {"DEVROLE", 1u},
                       {"TT", 3u},
                       {"DRTN", 20u},
                       {"RTT", histogramText(10, {{5, 3}})},
                       {"LAT", histogramText(18, {{6, 3}})},
                       {"PCON", histogramText(10, {{0, 3}, {2, 1}})},
                       {"VRES", histogramText(27, {{26, 3}})},
                       {"TVSP", 2666u},  // 4 / 15
                       {"MVSI", 200u},
                       {"TASP", 2000u},  // 3 / 15
                       {"MASI", 200u},
                       {"TNRPP", 0u},
                       {"MNRPI", 0u},
                       {"BBQTL", 2000u},  // 3 / 15
                       {"BBRTL", 0u},
                       {"AFP", 20u},    // 12 / 6000
                       {"VFP", 100u},   // 30 / 3000
                       {"SPCONTLEN", 10u},
                       {"SPCONMAXLEN", 0u},
                       {"SPCONFQ", 1u},
                       {"SPCONP", 6666u},  // 2 / 3
                       {"SATXBR", 500000u},
                       {"SARBR", 330000u},
                       {"SASBR", 440000u},
                       {"SAEAP", 500u}}));

  // Segment 3: 3 ticks, 2 used, stall base 10. Audio stall 14 - 13 = 1, then 0; video sent 2000
  // + 1000, audio 4000 + 2000; a run of 1.
  expectReport(lastSegment,
               joined(steadyHistograms(2),
                      {{"CONFIG", std::string("F:F:P:D")},
                       {"PREVCONFIG", std::string("F:F:P:N")},
                       {"MODE", 2u},
                       {"DEVROLE", 1u},
                       {"TT", 3u},
                       {"DRTN", 15u},
                       {"RTT", histogramText(10, {{5, 2}})},
                       {"LAT", histogramText(18, {{6, 2}})},
                       {"PCON", histogramText(10, {{0, 1}, {1, 1}})},
                       {"VRES", histogramText(27, {{26, 2}})},
                       {"TVSP", 0u},
                       {"MVSI", 0u},
                       {"TASP", 1000u},  // 1 / 10
                       {"MASI", 100u},
                       {"TNRPP", 0u},
                       {"MNRPI", 0u},
                       {"BBQTL", 2000u},  // 2 / 10
                       {"BBRTL", 0u},
                       {"AFP", 13u},   // 8 / 6000
                       {"VFP", 66u},   // 20 / 3000
                       {"SPCONTLEN", 5u},
                       {"SPCONMAXLEN", 5u},
                       {"SPCONFQ", 1u},
                       {"SPCONP", 5000u},  // 1 / 2
                       {"SATXBR", 500000u},
                       {"SARBR", 330000u},
                       {"SASBR", 440000u},
                       {"SAEAP", 500u}}));

  // The call: 1 + 5 + 4 + 3 = 13 ticks, 4 + 3 + 2 = 9 used, stall base 45. Video stall 5 + 4 +
  // 0 = 9, audio 8 + 3 + 1 = 12; degraded ticks 2 + 2 + 1 = 5 in 3 runs, longest finished 2.
  expectReport(callReport, {{"LASTCONFIG", std::string("F:F:P:D")},
                            {"NUMSEGS", 3u},
                            {"DRTN", 65u},
                            {"ATXBR", 500000u},
                            {"ARBR", 330000u},
                            {"ASBR", 440000u},
                            {"MODE", 2u},
                            {"DEVROLE", 1u},
                            {"TT", 3u},
                            {"DUPSWCNT", 1u},
                            {"ERR", 7u},
                            {"DERR", 12u},
                            {"PCONMAX", 10u},
                            {"PCONFQ", 3u},
                            {"PCONP", 5555u},  // 5 / 9
                            {"VSP", 2000u},    // 9 / 45
                            {"VSMAX", 500u},
                            {"ASP", 2666u},    // 12 / 45
                            {"ASMAX", 500u},
                            {"AEAP", 500u}});

  // A client can rebuild a reported segment and report it again.
  const auto rebuilt = CallSegment::initWithDictionary(reports[1]);
  ASSERT_NE(rebuilt, nullptr);
  const auto again = rebuilt->segmentReport();
  ExpectedReport expectedAgain;
  for (const auto& [key, value] : *reports[1]) {
    if (value->kind() == PropertyValue::Kind::String) {
      expectedAgain.emplace_back(key, *value->stringValue());
    } else {
      expectedAgain.emplace_back(key, static_cast<uint32_t>(*value->integerValue()));
    }
  }
  // What a report does not carry comes back as 0.
  for (auto& [key, value] : expectedAgain) {
    for (const char* lost : {"SPCONTLEN", "SPCONMAXLEN", "SPCONFQ", "SPCONP", "SATXBR", "SARBR",
                             "SASBR", "SAEAP"}) {
      if (key == lost) value = 0u;
    }
  }
  expectReport(again, expectedAgain);
}

}  // namespace
}  // namespace tamsel::tests
