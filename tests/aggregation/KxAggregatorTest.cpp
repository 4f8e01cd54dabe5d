#include <tamsel/aggregation/KxAggregator.h>

#include "AggregatorDriver.h"
#include "aggregation/KxAggregatorTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tamsel::tests {
namespace {

class KxAggregatorTest : public ::testing::Test {
 protected:
  ReportingPeriodSandbox period_{1, 5};
  AggregatorDriver call_;
};

TEST(KxWeakObjectHolder, GivesTheObjectOnlyWhileItExists) {
  auto object = std::make_shared<int>(7);
  auto holder = KxWeakObjectHolder<int>::weakObjectHolderWithObject(object);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->strong(), object);
  EXPECT_EQ(object.use_count(), 1);  // the holder does not keep it
  object.reset();
  EXPECT_EQ(holder->strong(), nullptr);
  EXPECT_EQ(KxWeakObjectHolder<int>::init(), nullptr);
  EXPECT_EQ(KxWeakObjectHolder<int>::initWithObject(nullptr), nullptr);
}

TEST_F(KxAggregatorTest, TakesTheReportingDefaultsAtCreation) {
  period_.set(3, 4);
  auto aggregator = KxAggregator::initWithDelegate({});
  ASSERT_NE(aggregator, nullptr);
  EXPECT_EQ(aggregator->interval(), 3);
  EXPECT_EQ(aggregator->frequency(), 4);
  EXPECT_EQ(aggregator->RTPeriod(), 12u);
  EXPECT_EQ(call_.aggregator().RTPeriod(), 5u);
}

TEST_F(KxAggregatorTest, DidUpdateStringComparesIgnoringCase) {
  std::optional<std::string> field;
  EXPECT_FALSE(KxAggregator::didUpdateStringFrom_toString(nullptr, "LTE"));
  EXPECT_TRUE(KxAggregator::didUpdateStringFrom_toString(&field, std::nullopt));  // none -> none
  EXPECT_EQ(field, std::nullopt);
  EXPECT_TRUE(KxAggregator::didUpdateStringFrom_toString(&field, "NonCellular"));
  EXPECT_EQ(field, "NonCellular");
  EXPECT_FALSE(KxAggregator::didUpdateStringFrom_toString(&field, "NONCELLULAR"));
  EXPECT_EQ(field, "NonCellular");  // keeps its old spelling
  EXPECT_TRUE(KxAggregator::didUpdateStringFrom_toString(&field, "LTE"));
  EXPECT_EQ(field, "LTE");
  EXPECT_TRUE(KxAggregator::didUpdateStringFrom_toString(&field, std::nullopt));
  EXPECT_EQ(field, std::nullopt);
}

TEST_F(KxAggregatorTest, ChangeDuplicationCountsEverySwitchIntoIt) {
  KxAggregator& a = call_.aggregator();
  EXPECT_EQ(a.duplicationIndicator(), "N");
  EXPECT_FALSE(a.changeDuplication(false));
  EXPECT_TRUE(a.changeDuplication(true));
  EXPECT_EQ(a.duplicationIndicator(), "D");
  EXPECT_FALSE(a.changeDuplication(true));
  EXPECT_TRUE(a.changeDuplication(false));
  call_.connect("p2p", "LTE", "LTE");
  EXPECT_EQ(reportU32(a.aggregatedCallReport(), "DUPSWCNT"), 2u);
}

struct KeyCase {
  const char* connection;
  const char* local;
  const char* remote;
  const char* key;
};

class SegmentKeys : public ::testing::TestWithParam<KeyCase> {
 protected:
  ReportingPeriodSandbox period_;
};

TEST_P(SegmentKeys, AreBuiltFromTheIndicators) {
  const KeyCase& c = GetParam();
  AggregatorDriver call;
  call.connect(c.connection, c.local, c.remote);
  EXPECT_EQ(reportString(call.aggregator().aggregatedCallReport(), "LASTCONFIG"), c.key);
  EXPECT_EQ(call.aggregator().interfaceTypeIndicator(true), std::string(c.key, 1));
  EXPECT_EQ(call.aggregator().interfaceTypeIndicator(false), std::string(c.key + 2, 1));
  EXPECT_EQ(call.aggregator().connectionTypeIndicator(), std::string(c.key + 4, 1));
}

INSTANTIATE_TEST_SUITE_P(Indicators, SegmentKeys,
                         ::testing::Values(KeyCase{"P2P", "noncellular", "lte", "W:F:P:N"},
                                           KeyCase{"relay", "Wifi", "5G", "S:S:R:N"},
                                           KeyCase{"p2p", "LTE", "NonCellular", "F:W:P:N"},
                                           KeyCase{"", "", "", "S:S:R:N"},
                                           KeyCase{"p2p ", "LTE ", "nonCellular", "S:W:R:N"}));

TEST_F(KxAggregatorTest, AbsentConnectionValuesGiveTheirDefaultIndicators) {
  KxAggregator& a = call_.aggregator();
  EXPECT_EQ(a.interfaceTypeIndicator(true), "W");
  EXPECT_EQ(a.interfaceTypeIndicator(false), "W");
  EXPECT_EQ(a.connectionTypeIndicator(), "P");
  call_.send(kConnection, 0, dict({{"ConnectionType", PropertyValue::i32(1)}}));  // not a text
  EXPECT_EQ(reportString(a.aggregatedCallReport(), "LASTCONFIG"), "W:W:P:N");
}

TEST_F(KxAggregatorTest, WithoutAConnectionOrDuplicationEventThereIsNoReport) {
  for (int i = 0; i < 20; ++i) call_.stats({{"RTT", PropertyValue::u32(50)}});
  const auto [segment, callReport] = call_.endCall();
  EXPECT_EQ(segment, nullptr);
  EXPECT_EQ(callReport, nullptr);
  EXPECT_TRUE(call_.delegate().reports().empty());
}

TEST_F(KxAggregatorTest, FirstReplacementReportsNoneAndTheFirstKeyHasNoPrevious) {
  call_.connect("p2p", "NonCellular", "LTE");
  call_.stats();
  call_.stats();
  call_.connect("p2p", "LTE", "LTE");
  call_.stats();
  call_.stats();
  const auto [last, callReport] = call_.endCall();
  const auto reports = call_.delegate().reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], nullptr);
  EXPECT_EQ(reportString(reports[1], "CONFIG"), "W:F:P:N");
  EXPECT_EQ(reportString(reports[1], "PREVCONFIG"), "");
  EXPECT_EQ(reportString(last, "CONFIG"), "F:F:P:N");
  EXPECT_EQ(reportString(last, "PREVCONFIG"), "W:F:P:N");
  EXPECT_EQ(reportU32(callReport, "NUMSEGS"), 2u);
}

TEST_F(KxAggregatorTest, ConnectionEventDifferingOnlyInCaseStartsNoSegment) {
  call_.connect("p2p", "NonCellular", "LTE");
  call_.connect("P2P", "NONCELLULAR", "lte");
  EXPECT_EQ(reportU32(call_.aggregator().aggregatedCallReport(), "NUMSEGS"), 1u);
  EXPECT_EQ(call_.delegate().reports().size(), 1u);
}

TEST_F(KxAggregatorTest, DuplicationChangesStartSegmentsAndAreCounted) {
  call_.connect("p2p", "LTE", "LTE");
  call_.duplication(true);
  call_.duplication(true);
  EXPECT_EQ(reportString(call_.aggregator().aggregatedCallReport(), "LASTCONFIG"), "F:F:P:D");
  EXPECT_EQ(reportU32(call_.aggregator().aggregatedCallReport(), "NUMSEGS"), 2u);
  call_.duplication(false);
  call_.duplication(false);  // already off: nothing
  const auto report = call_.aggregator().aggregatedCallReport();
  EXPECT_EQ(reportString(report, "LASTCONFIG"), "F:F:P:N");
  EXPECT_EQ(reportU32(report, "NUMSEGS"), 3u);
  EXPECT_EQ(reportU32(report, "DUPSWCNT"), 2u);
}

TEST_F(KxAggregatorTest, DuplicationChangeBeforeAnyConnectionStartsTheFirstSegment) {
  call_.duplication(true);
  EXPECT_EQ(reportString(call_.aggregator().aggregatedCallReport(), "LASTCONFIG"), "W:W:P:D");
}

TEST_F(KxAggregatorTest, SegmentReplacedAfterOneTickReportsNoneButCounts) {
  call_.connect("p2p", "LTE", "LTE");
  call_.stats();
  call_.connect("relay", "LTE", "LTE");
  const auto callReport = call_.aggregator().aggregatedCallReport();
  ASSERT_EQ(call_.delegate().reports().size(), 2u);
  EXPECT_EQ(call_.delegate().reports()[1], nullptr);
  EXPECT_EQ(reportU32(callReport, "NUMSEGS"), 2u);
  EXPECT_EQ(reportU32(callReport, "DRTN"), 5u);
}

TEST_F(KxAggregatorTest, MessagesBeforeTheFirstSegmentCountOnlyInTheCallLength) {
  call_.stats({{"TTxR", PropertyValue::u32(500)}, {"VST", PropertyValue::f64(1)}});
  call_.stats({{"TTxR", PropertyValue::u32(500)}, {"VST", PropertyValue::f64(1)}});
  call_.connect("p2p", "NonCellular", "NonCellular");
  call_.stats({{"TTxR", PropertyValue::u32(500)}, {"VST", PropertyValue::f64(1)}});
  const auto report = call_.aggregator().aggregatedCallReport();
  EXPECT_EQ(reportU32(report, "DRTN"), 15u);
  EXPECT_EQ(reportU32(report, "NUMSEGS"), 1u);
  for (const char* key : {"ATXBR", "ARBR", "ASBR", "PCONP", "VSP", "ASP", "AEAP", "VSMAX"}) {
    EXPECT_EQ(reportU32(report, key), 0u) << key;
  }
}

TEST_F(KxAggregatorTest, DegradedRunCutBySegmentChangeIsSampledButIsNotAFinishedRun) {
  call_.connect("p2p", "NonCellular", "LTE");
  call_.stats();
  call_.degraded(true);
  call_.stats();
  call_.stats();
  call_.stats();
  call_.connect("p2p", "LTE", "LTE");  // the run of 3 is still going on
  call_.stats();
  call_.stats();  // a new run in the new segment
  call_.degraded(false);
  call_.stats();  // ends it at 1
  const auto [last, callReport] = call_.endCall();

  const auto cut = call_.delegate().reports().at(1);
  EXPECT_EQ(reportString(cut, "PCON"), histogramText(10, {{0, 3}, {3, 1}}));
  EXPECT_EQ(reportU32(cut, "SPCONFQ"), 1u);
  EXPECT_EQ(reportU32(cut, "SPCONTLEN"), 15u);
  EXPECT_EQ(reportU32(cut, "SPCONMAXLEN"), 0u);
  EXPECT_EQ(reportString(last, "PCON"), histogramText(10, {{0, 1}, {1, 1}}));
  EXPECT_EQ(reportU32(last, "SPCONMAXLEN"), 5u);
  EXPECT_EQ(reportU32(callReport, "PCONMAX"), 5u);  // the cut run of 3 does not count
  EXPECT_EQ(reportU32(callReport, "PCONFQ"), 2u);
  EXPECT_EQ(testing::degradedVideoStateOf(call_.aggregator()).degradedVideoCounter, 0u);
}

TEST_F(KxAggregatorTest, FinalFlushIsSeenByTheFinalSegmentReport) {
  call_.connect("p2p", "LTE", "LTE");
  call_.stats();
  call_.degraded(true);
  call_.stats();
  call_.stats();
  const auto [last, callReport] = call_.endCall();
  EXPECT_EQ(reportString(last, "PCON"), histogramText(10, {{0, 2}, {2, 1}}));
  EXPECT_EQ(reportU32(callReport, "PCONFQ"), 1u);
}

TEST_F(KxAggregatorTest, RapidConfigurationChangesEachGetTheKeyOfTheirOwnEvent) {
  // Every event is submitted long before its closures run; each replacement must still be named
  // by the configuration its own event set.
  constexpr int kChanges = 200;
  for (int i = 0; i < kChanges; ++i) {
    call_.connect(i % 2 ? "relay" : "p2p", i % 3 ? "LTE" : "NonCellular", "LTE");
    call_.stats();
    call_.stats();
  }
  call_.drain();
  const auto reports = call_.delegate().reports();
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kChanges));
  for (int i = 1; i < kChanges; ++i) {
    const int started = i - 1;
    const std::string expected = std::string(started % 3 ? "F" : "W") + ":F:" +
                                 (started % 2 ? "R" : "P") + ":N";
    EXPECT_EQ(reportString(reports[i], "CONFIG"), expected) << i;
  }
}

TEST_F(KxAggregatorTest, ConcurrentCallersKeepTheSegmentChainConsistent) {
  constexpr int kEventsPerThread = 300;
  std::atomic<bool> go{false};
  const auto connector = [&](const char* local) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kEventsPerThread; ++i) {
      call_.connect("p2p", i % 2 ? local : "NonCellular", "LTE");
      call_.stats();
      call_.stats();
      if (i % 50 == 0) call_.duplication(i % 100 == 0);
    }
  };
  std::thread a(connector, "LTE");
  std::thread b(connector, "Wifi");
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) call_.aggregator().aggregatedCallReport();
  });
  go = true;
  a.join();
  b.join();
  reader.join();
  const auto callReport = call_.aggregator().aggregatedCallReport();
  const auto reports = call_.delegate().reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.size(), reportU32(callReport, "NUMSEGS"));
  EXPECT_EQ(reportU32(callReport, "DRTN"), 2u * 2 * kEventsPerThread * 5);
  // A too-short segment reports none, so the chain is checked between neighbouring reports.
  std::string previous;
  for (const auto& report : reports) {
    if (!report) {
      previous.clear();
      continue;
    }
    if (!previous.empty()) {
      EXPECT_EQ(reportString(report, "PREVCONFIG"), previous);
    }
    previous = reportString(report, "CONFIG");
  }
}

TEST_F(KxAggregatorTest, DelegateMayAskForTheCallReportFromItsCallback) {
  struct AskingDelegate : KxAggregatorDelegate {
    std::weak_ptr<KxAggregator> aggregator;
    std::atomic<int> callReports{0};
    void report(PropertyDictionaryRef) override {
      if (auto a = aggregator.lock(); a && a->aggregatedCallReport()) ++callReports;
      if (auto a = aggregator.lock()) a->aggregatedSegmentReport();
    }
  };
  auto delegate = std::make_shared<AskingDelegate>();
  auto aggregator = KxAggregator::initWithDelegate(delegate);
  delegate->aggregator = aggregator;
  aggregator->processEventWithCategory_type_payload(kDuplication, 0, nullptr);
  aggregator->processEventWithCategory_type_payload(kDuplication, 1, nullptr);
  aggregator->aggregatedCallReport();
  EXPECT_EQ(delegate->callReports, 1);  // none before the first segment
}

TEST_F(KxAggregatorTest, GoneDelegateReceivesNothingAndBreaksNothing) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto aggregator = KxAggregator::initWithDelegate(delegate);
  delegate.reset();
  aggregator->processEventWithCategory_type_payload(kDuplication, 0, nullptr);
  aggregator->processEventWithCategory_type_payload(kDuplication, 1, nullptr);
  EXPECT_EQ(reportU32(aggregator->aggregatedCallReport(), "NUMSEGS"), 2u);
}

TEST_F(KxAggregatorTest, ReleasedWithWorkPendingRunsItAndReportsNothingMore) {
  auto delegate = std::make_shared<RecordingDelegate>();
  std::weak_ptr<KxAggregator> released;
  {
    auto aggregator = KxAggregator::initWithDelegate(delegate);
    released = aggregator;
    aggregator->processEventWithCategory_type_payload(kDuplication, 0, nullptr);
    for (int i = 0; i < 100; ++i) {
      aggregator->processEventWithCategory_type_payload(kRealTimeStats, 0, nullptr);
    }
    aggregator->processEventWithCategory_type_payload(kDuplication, 1, nullptr);
  }
  // The closures hold the aggregator; both replacements still reach the delegate.
  const auto reports = delegate->waitForReports(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reportU32(reports[1], "DRTN"), 500u);
  // The last closure still creates the new segment; the aggregator goes when it is done.
  while (!released.expired()) std::this_thread::yield();
}

}  // namespace
}  // namespace tamsel::tests
