// Timing collections on a controllable clock: each thread sets its own time, so the moments of
// starts and stops are exactly those the test chose.
#include "timing/TimingTesting.h"
#include "trace/StreamCapture.h"

#include <tamsel/timing/TimingCollection.h>
#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using tamsel::TimingCollection;
using tamsel::TimingInstance;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What a collection answers for one key.
struct Answers {
  bool hasKey;
  bool isValid;
  float timing;
  float total;
  bool operator==(const Answers&) const = default;
};

void PrintTo(const Answers& a, std::ostream* out) {
  *out << "{hasKey " << a.hasKey << ", valid " << a.isValid << ", timing " << a.timing << ", total " << a.total << "}";
}

thread_local uint64_t tNowTicks = 0;
uint64_t threadClock() noexcept { return tNowTicks; }
void setNow(double seconds) { tNowTicks = static_cast<uint64_t>(std::llround(seconds * 1e9)); }

class Timing : public ::testing::Test {
 protected:
  void SetUp() override {
    tamsel::testing::setMonotonicTickReader(&threadClock);
    collection_ = TimingCollection::init();
    ASSERT_NE(collection_, nullptr);
  }
  void TearDown() override { tamsel::testing::setMonotonicTickReader(nullptr); }

  void startAt(double seconds, int32_t key) {
    setNow(seconds);
    collection_->startTimingForKey(key);
  }
  void stopAt(double seconds, int32_t key) {
    setNow(seconds);
    collection_->stopTimingForKey(key);
  }

  Answers answersFor(int32_t key) {
    return {collection_->hasKey(key), collection_->isValidTimingForKey(key), collection_->timingForKey(key),
            collection_->totalTimeForKey(key)};
  }

  std::shared_ptr<TimingCollection> collection_;
};

// Keys are any signed 32-bit values.
class TimingOfKey : public Timing, public ::testing::WithParamInterface<int32_t> {};

INSTANTIATE_TEST_SUITE_P(Keys, TimingOfKey, ::testing::Values(0, 2, 14, 15, -1, INT32_MIN, INT32_MAX));

TEST_P(TimingOfKey, AKeyNeverUsedOrOnlyStoppedIsAbsent) {
  const Answers absent{false, true, 0.0f, 0.0f};
  EXPECT_EQ(answersFor(GetParam()), absent);
  stopAt(5.0, GetParam());
  stopAt(6.0, GetParam());
  EXPECT_EQ(answersFor(GetParam()), absent);
  collection_->removeTimingForKey(GetParam());
  EXPECT_EQ(answersFor(GetParam()), absent);
}

TEST_P(TimingOfKey, AFirstIntervalUnderWayIsNotValid) {
  startAt(10.0, GetParam());
  EXPECT_EQ(answersFor(GetParam()), (Answers{true, false, 0.0f, 0.0f}));
}

TEST_P(TimingOfKey, LastIntervalAndTotalOfTwoIntervals) {
  startAt(100.0, GetParam());
  stopAt(102.0, GetParam());
  EXPECT_EQ(answersFor(GetParam()), (Answers{true, true, 2.0f, 2.0f}));
  startAt(110.0, GetParam());
  // Running again: the last interval reads 0, but a completed one makes the timing valid.
  EXPECT_EQ(answersFor(GetParam()), (Answers{true, true, 0.0f, 2.0f}));
  stopAt(113.0, GetParam());
  EXPECT_EQ(answersFor(GetParam()), (Answers{true, true, 3.0f, 5.0f}));
}

TEST_F(Timing, ASecondStartRestartsTheIntervalAndKeepsTheTotal) {
  startAt(1.0, 4);
  stopAt(3.0, 4);
  startAt(10.0, 4);
  startAt(20.0, 4);
  EXPECT_EQ(answersFor(4), (Answers{true, true, 0.0f, 2.0f}));
  stopAt(25.0, 4);
  EXPECT_EQ(answersFor(4), (Answers{true, true, 5.0f, 7.0f}));
}

TEST_F(Timing, ASecondStopAddsNothing) {
  startAt(1.0, 4);
  stopAt(3.0, 4);
  stopAt(9.0, 4);
  EXPECT_EQ(answersFor(4), (Answers{true, true, 2.0f, 2.0f}));
}

TEST_F(Timing, SetTimingMakesAStoppedTimingWithoutTotal) {
  collection_->setTiming_forKey(3.5f, 2);
  EXPECT_EQ(answersFor(2), (Answers{true, true, 3.5f, 0.0f}));
  // It replaces a running timing, which a later stop then leaves alone.
  startAt(1.0, 3);
  stopAt(2.0, 3);
  startAt(4.0, 3);
  collection_->setTiming_forKey(0.25f, 3);
  stopAt(50.0, 3);
  EXPECT_EQ(answersFor(3), (Answers{true, true, 0.25f, 0.0f}));
}

TEST_F(Timing, RemovedKeysStartAfresh) {
  startAt(1.0, 6);
  stopAt(4.0, 6);
  collection_->removeTimingForKey(6);
  collection_->removeTimingForKey(7);
  EXPECT_FALSE(collection_->hasKey(6));
  startAt(10.0, 6);
  stopAt(11.0, 6);
  EXPECT_EQ(answersFor(6), (Answers{true, true, 1.0f, 1.0f}));
}

TEST_F(Timing, KeysAreIndependent) {
  startAt(0.0, 1);
  startAt(1.0, -1);
  stopAt(4.0, 1);
  EXPECT_EQ(answersFor(1), (Answers{true, true, 4.0f, 4.0f}));
  EXPECT_EQ(answersFor(-1), (Answers{true, false, 0.0f, 0.0f}));
}

TEST_F(Timing, TimesAreSinglePrecisionSecondsOfTheClock) {
  // After a day of uptime a float resolves the clock to 1/128 s.
  const double start = 86400.0;
  const double stop = 86401.0005;
  startAt(start, 1);
  stopAt(stop, 1);
  const float expected = static_cast<float>(stop) - static_cast<float>(start);
  EXPECT_EQ(collection_->timingForKey(1), expected);
  EXPECT_NE(collection_->timingForKey(1), 1.0005f);
  EXPECT_NEAR(collection_->timingForKey(1), 1.0005, 1.0 / 128);
}

TEST_F(Timing, DescriptionListsKeysInOrderWithTheirLastIntervals) {
  EXPECT_EQ(collection_->description(), "{}");
  collection_->setTiming_forKey(3.5f, 2);
  collection_->setTiming_forKey(0.25f, -7);
  startAt(1.0, 7);
  EXPECT_EQ(collection_->description(), "{-7 = 0.250000, 2 = 3.500000, 7 = 0.000000}");
}

TEST(TimingInstanceTest, CreatedStoppedAtItsStartWithAccessorsPerField) {
  auto instance = TimingInstance::createTimingInstanceWithStartTime(2.5f);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->startTiming(), 2.5f);
  EXPECT_EQ(instance->stopTiming(), 2.5f);
  EXPECT_EQ(instance->totalTime(), 0.0f);
  EXPECT_FALSE(instance->isRunning());
  EXPECT_EQ(instance->description(), "0.000000");
  instance->setStopTiming(4.0f);
  instance->setStartTiming(1.75f);
  instance->setTotalTime(9.0f);
  instance->setIsRunning(true);
  EXPECT_EQ(instance->startTiming(), 1.75f);
  EXPECT_EQ(instance->stopTiming(), 4.0f);
  EXPECT_EQ(instance->totalTime(), 9.0f);
  EXPECT_TRUE(instance->isRunning());
  EXPECT_EQ(instance->description(), "2.250000");
  instance->setStopTiming(0.0f);
  EXPECT_EQ(instance->description(), "-1.750000");
}

class TimingTrace : public Timing {
 protected:
  std::vector<std::string> timingMessages(tamsel::testing::StreamCapture& capture) {
    std::vector<std::string> messages;
    for (const auto& record : capture.jsonRecords()) {
      if (record["module"] != "TamselTrace" || record["file"] != "TimingCollection") continue;
      EXPECT_EQ(record["level"], "DEBUG");
      messages.push_back(record["msg"]);
    }
    return messages;
  }
  std::string message(const char* verb, int32_t key) {
    char text[128];
    std::snprintf(text, sizeof text, "%p %s timing for key %d", static_cast<const void*>(collection_.get()), verb, key);
    return text;
  }
};

TEST_F(TimingTrace, StartsAndStopsAreTracedAtDebug) {
  QzTraceSetErrorLogLevel(kQzTraceLevelDebug);
  tamsel::testing::StreamCapture capture(1);
  startAt(1.0, 5);
  stopAt(2.0, 5);
  stopAt(3.0, -3);  // a stop without a start is traced all the same
  EXPECT_THAT(timingMessages(capture),
              ElementsAre(message("Started", 5), message("Stopped", 5), message("Stopped", -3)));
}

TEST_F(TimingTrace, NothingIsTracedBelowDebug) {
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  tamsel::testing::StreamCapture capture(1);
  startAt(1.0, 5);
  stopAt(2.0, 5);
  EXPECT_THAT(timingMessages(capture), IsEmpty());
}

TEST_F(Timing, ConcurrentStartsStopsAndQueries) {
  constexpr int kWriters = 6;
  constexpr int kKeysPerWriter = 8;
  constexpr int kRounds = 40;
  constexpr int kReaders = 3;
  // Writer w owns keys around zero (negative ones included); key k's intervals last d(k) seconds,
  // quarter seconds that float sums hold exactly.
  auto keyOf = [](int writer, int k) { return static_cast<int32_t>((writer - kWriters / 2) * kKeysPerWriter + k); };
  auto intervalOf = [](int k) { return 0.25 * (k + 1); };

  // The trace starts before the threads do: its concurrent start-up is the trace tests' affair.
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  std::latch ready(kWriters + kReaders);
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      ready.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kKeysPerWriter; ++k) {
          setNow(round * 10.0);
          collection_->startTimingForKey(keyOf(w, k));
        }
        for (int k = 0; k < kKeysPerWriter; ++k) {
          setNow(round * 10.0 + intervalOf(k));
          collection_->stopTimingForKey(keyOf(w, k));
        }
      }
      writersLeft.fetch_sub(1);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      std::vector<float> lastTotals(kWriters * kKeysPerWriter, 0.0f);
      while (writersLeft.load() > 0) {
        for (int w = 0; w < kWriters; ++w) {
          for (int k = 0; k < kKeysPerWriter; ++k) {
            const int32_t key = keyOf(w, k);
            const float total = collection_->totalTimeForKey(key);
            float& last = lastTotals[static_cast<std::size_t>(w * kKeysPerWriter + k)];
            EXPECT_GE(total, last) << "key " << key;
            EXPECT_EQ(std::fmod(total, intervalOf(k)), 0.0) << "key " << key;
            last = total;
            const float timing = collection_->timingForKey(key);
            EXPECT_TRUE(timing == 0.0f || timing == static_cast<float>(intervalOf(k))) << "key " << key;
            if (!collection_->hasKey(key)) {
              EXPECT_EQ(total, 0.0f);
            }
          }
        }
        EXPECT_FALSE(collection_->description().empty());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeysPerWriter; ++k) {
      const auto interval = static_cast<float>(intervalOf(k));
      EXPECT_EQ(answersFor(keyOf(w, k)), (Answers{true, true, interval, interval * kRounds}));
    }
  }
}

int threadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST_F(Timing, ThousandsOfCollectionsOwnNoThreadEach) {
  constexpr int kCollections = 2000;
  startAt(0.0, 1);
  ASSERT_TRUE(collection_->hasKey(1));  // the shared workers exist from here on
  const int before = threadCount();
  ASSERT_GT(before, 0);
  std::vector<std::shared_ptr<TimingCollection>> collections;
  for (int i = 0; i < kCollections; ++i) {
    collections.push_back(TimingCollection::init());
    ASSERT_NE(collections.back(), nullptr);
    setNow(1.0);
    collections.back()->startTimingForKey(i);
    setNow(1.5);
    collections.back()->stopTimingForKey(i);
  }
  EXPECT_LT(threadCount() - before, kCollections / 10);
  for (int i = 0; i < kCollections; ++i) EXPECT_EQ(collections[static_cast<std::size_t>(i)]->timingForKey(i), 0.5f);
}

TEST_F(Timing, PendingChangesKeepAReleasedCollectionAlive) {
  for (int i = 0; i < 200; ++i) {
    auto collection = TimingCollection::init();
    ASSERT_NE(collection, nullptr);
    collection->startTimingForKey(i);
    collection->setTiming_forKey(1.0f, i);
    collection->removeTimingForKey(i);
  }
  // The last closures run after their collections' last outside references are gone; the
  // sanitizers see any use after free.
  EXPECT_EQ(collection_->description(), "{}");
}

}  // namespace
