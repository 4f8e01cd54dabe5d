// The time base on its own, compiled into this program: seconds of the monotonic clock.
#include "timing/Micro.h"
#include "timing/TimingTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <latch>
#include <thread>
#include <vector>

namespace {

using tamsel::timing::micro;

uint64_t fixedTicks() noexcept { return 1500000000; }

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec)) *
         1e-9;
}

// First in the program: the first calls, from several threads at once, publish the rate.
TEST(TimeBase, ConcurrentFirstCallsAgree) {
  tamsel::testing::setMonotonicTickReader(&fixedTicks);
  constexpr int kThreads = 8;
  std::latch ready(kThreads);
  std::vector<double> readings(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      readings[static_cast<std::size_t>(i)] = micro();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(readings, ::testing::Each(::testing::DoubleEq(1.5)));
  tamsel::testing::setMonotonicTickReader(nullptr);
}

TEST(TimeBase, ReadsTheMonotonicClockInSeconds) {
  tamsel::testing::setMonotonicTickReader(nullptr);
  const double before = monotonicSeconds();
  const double reading = micro();
  const double after = monotonicSeconds();
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, after);
}

}  // namespace
