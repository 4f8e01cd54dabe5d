#include <tamsel/common/SerialQueue.h>

#include "common/QueueState.h"
#include "common/SerialQueueTesting.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct QueueKind {
  const char* name;
  std::shared_ptr<SerialQueue> (*make)(std::string_view label);
};

const QueueKind kQueueKinds[] = {
    {"Strand", &SerialQueue::create},
    {"Dedicated", &SerialQueue::createDedicated},
};

class SerialQueueTest : public ::testing::TestWithParam<QueueKind> {
 protected:
  static std::shared_ptr<SerialQueue> makeQueue(std::string_view label = "org.drevin.test") {
    auto queue = GetParam().make(label);
    EXPECT_NE(queue, nullptr);
    return queue;
  }
};

// Fails the whole program instead of hanging in a test that waits for work which never runs.
void awaitOrAbort(std::future<void>& done, const char* what) {
  if (done.wait_for(60s) != std::future_status::ready) {
    std::fprintf(stderr, "never finished: %s\n", what);
    std::abort();
  }
}

TEST_P(SerialQueueTest, RunsTheClosuresOfOneProducerInOrder) {
  auto queue = makeQueue();
  std::vector<int> order;  // touched only by the queue's closures
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) queue->async([&order, i] { order.push_back(i); });
  std::vector<int> expected(kCount);
  for (int i = 0; i < kCount; ++i) expected[i] = i;
  queue->sync([&] { EXPECT_EQ(order, expected); });
}

TEST_P(SerialQueueTest, NeverRunsTwoClosuresAtOnceUnderManyProducers) {
  auto queue = makeQueue();
  constexpr int kProducers = 8;
  constexpr int kEach = 2000;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> lastSeen(kProducers, -1);  // per producer, touched only by the queue's closures
  bool outOfOrder = false;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        queue->async([&, p, i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          if (lastSeen[p] != i - 1) outOfOrder = true;
          lastSeen[p] = i;
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  queue->sync([&] {
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(outOfOrder);
    EXPECT_EQ(lastSeen, std::vector<int>(kProducers, kEach - 1));
  });
}

TEST_P(SerialQueueTest, SyncSeesEveryClosureSubmittedBeforeIt) {
  auto queue = makeQueue();
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<int> counts(kThreads, 0);  // touched only on the queue
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 1; round <= kRounds; ++round) {
        for (int i = 0; i < 3; ++i) queue->async([&, t] { ++counts[t]; });
        const int seen = queue->syncValue([&] {
          EXPECT_TRUE(queue->isCurrent());
          return counts[t];
        });
        EXPECT_EQ(seen, 3 * round);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(queue->isCurrent());
}

// A node whose push has made it the newest but not yet linked it: the holder reaching the gap
// waits for the link, runs nothing pushed after it first, and does not give up the token.
std::atomic<int> gRunOrder{0};
struct OrderedNode : queueing::CarriedNode {
  OrderedNode() noexcept : CarriedNode(run) {}
  static void run(queueing::CarriedNode* node) noexcept {
    static_cast<OrderedNode*>(node)->ranAs = gRunOrder.fetch_add(1) + 1;
  }
  std::atomic<int> ranAs{0};
};

TEST_P(SerialQueueTest, WaitsForTheLinkOfANodeWhosePushIsHalfDone) {
  gRunOrder = 0;
  auto queue = makeQueue();
  queueing::State& state = queueing::StateAccess::of(*queue);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  queue->async([&, released] {
    started.set_value();
    released.wait();
    gRunOrder.fetch_add(1);
  });
  started.get_future().wait();
  OrderedNode halfPushed;
  queueing::QueueNode* const former = state.exchangeLast(&halfPushed);
  OrderedNode pushedAfter;
  queueing::submitCarried(queueing::StateAccess::shared(*queue), &pushedAfter);
  release.set_value();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gRunOrder.load(), 1) << "only the closure before the gap may have run";
  EXPECT_FALSE(queueing::State::linkAfter(former, &halfPushed)) << "the queue was busy: no token for the pusher";
  queue->sync({});
  EXPECT_EQ(halfPushed.ranAs.load(), 2);
  EXPECT_EQ(pushedAfter.ranAs.load(), 3);
}

TEST_P(SerialQueueTest, KnowsWhetherTheCallingThreadRunsIt) {
  auto queue = makeQueue("org.drevin.current");
  auto other = makeQueue();
  EXPECT_EQ(queue->label(), "org.drevin.current");
  std::promise<std::vector<bool>> seen;
  queue->async([&] { seen.set_value({queue->isCurrent(), other->isCurrent()}); });
  EXPECT_EQ(seen.get_future().get(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(queue->isCurrent());
}

TEST_P(SerialQueueTest, IgnoresNullClosuresButANullSyncStillWaits) {
  auto queue = makeQueue();
  bool ran = false;
  queue->async(nullptr);
  queue->after(1ms, nullptr);
  queue->async([&] {
    std::this_thread::sleep_for(2ms);
    ran = true;
  });
  queue->sync(nullptr);
  EXPECT_TRUE(ran);
}

TEST_P(SerialQueueTest, ReleasingTheLastReferenceInsideItsOwnClosureIsSafe) {
  auto queue = makeQueue();
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> done;
  std::vector<int> ran;  // touched only on the queue
  queue->async([opened] { opened.wait(); });
  queue->async([&ran, self = queue]() mutable {
    self.reset();  // the last reference: the test drops its own below
    ran.push_back(1);
  });
  queue->async([&ran] { ran.push_back(2); });
  queue->async([&ran, &done] {
    ran.push_back(3);
    done.set_value();
  });
  queue.reset();
  gate.set_value();
  auto finished = done.get_future();
  awaitOrAbort(finished, "closures after the last reference was released");
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_P(SerialQueueTest, AfterRunsNoEarlierThanItsDelayAndInDeadlineOrder) {
  auto queue = makeQueue();
  struct Delayed {
    const char* name;
    std::chrono::milliseconds delay;
    Clock::time_point earliestDeadline{};  // the clock read just before after() ...
    Clock::time_point latestDeadline{};    // ... and just after it, plus the delay
  };
  Delayed delayed[] = {{"thirty", 30ms}, {"ten", 10ms}, {"twenty", 20ms}, {"negative", -5ms}};
  std::vector<const Delayed*> order;  // touched only on the queue
  std::promise<void> done;
  for (Delayed& d : delayed) {
    const auto before = Clock::now();
    d.earliestDeadline = before + std::max(d.delay, 0ms);
    queue->after(d.delay, [&, &d = d, before] {
      EXPECT_GE(Clock::now() - before, d.delay) << d.name;
      order.push_back(&d);
      if (order.size() == std::size(delayed)) done.set_value();
    });
    d.latestDeadline = Clock::now() + std::max(d.delay, 0ms);
  }
  auto finished = done.get_future();
  awaitOrAbort(finished, "delayed closures");
  // Exact deadlines depend on when each after() read the clock; the order must fit their bounds.
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LE(order[i - 1]->earliestDeadline, order[i]->latestDeadline)
        << order[i - 1]->name << " ran before " << order[i]->name;
  }
}

TEST_P(SerialQueueTest, DelayedClosureRunsAfterEveryHandleWasReleased) {
  auto queue = makeQueue();
  std::promise<void> done;
  queue->after(5ms, [&] { done.set_value(); });
  queue.reset();
  auto finished = done.get_future();
  awaitOrAbort(finished, "a delayed closure of a released queue");
}

TEST_P(SerialQueueTest, SyncOntoTheQueueFromItsOwnClosureAbortsNamingTheLabel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = makeQueue("org.drevin.selfsync");
  EXPECT_DEATH(queue->sync([&] { queue->sync([] {}); }), "org\\.drevin\\.selfsync");
  EXPECT_DEATH(
      {
        queue->async([&] { queue->sync([] {}); });
        queue->sync([] {});  // waits for the closure above, which never returns
      },
      "org\\.drevin\\.selfsync");
}

// The queue's threads block SIGPIPE and run on the process's processors, whatever the pinning
// of the client thread that had them started.
TEST_P(SerialQueueTest, ThreadsBlockSigpipeAndIgnoreTheStartersPinning) {
  cpu_set_t processSet;
  ASSERT_EQ(sched_getaffinity(0, sizeof processSet, &processSet), 0);
  auto queue = makeQueue();
  bool sigpipeBlocked = false;
  int processors = 0;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &processSet)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::promise<void> ran;
    queue->async([&] {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      sigpipeBlocked = sigismember(&mask, SIGPIPE) == 1;
      cpu_set_t set;
      sched_getaffinity(0, sizeof set, &set);
      processors = CPU_COUNT(&set);
      ran.set_value();
    });
    auto done = ran.get_future();
    awaitOrAbort(done, "a closure submitted from a pinned thread");
  });
  pinned.join();
  EXPECT_TRUE(sigpipeBlocked);
  EXPECT_EQ(processors, CPU_COUNT(&processSet));
}

std::string kindName(const ::testing::TestParamInfo<QueueKind>& kind) { return kind.param.name; }

INSTANTIATE_TEST_SUITE_P(Kinds, SerialQueueTest, ::testing::ValuesIn(kQueueKinds), kindName);

TEST(DedicatedSerialQueueTest, RunsItsClosuresOnAThreadOfItsOwn) {
  auto queue = SerialQueue::createDedicated("org.drevin.own");
  std::vector<std::thread::id> threads;  // touched only on the queue
  for (int i = 0; i < 100; ++i) queue->async([&] { threads.push_back(std::this_thread::get_id()); });
  queue->sync([&] {
    ASSERT_EQ(threads.size(), 100u);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(std::vector<std::thread::id>(100, threads.front()), threads);
  });
}

// A carried node that leaves something held for the next one; the queue's settle lets go of it.
std::atomic<int> gHeldByRun{0};
std::atomic<int> gCarriedRan{0};
void letGoOfRun() noexcept { gHeldByRun.store(0, std::memory_order_relaxed); }

struct HoldingNode : queueing::CarriedNode {
  HoldingNode() noexcept : CarriedNode(run) {}
  static void run(queueing::CarriedNode* node) noexcept {
    gHeldByRun.store(1, std::memory_order_relaxed);
    gCarriedRan.fetch_add(1, std::memory_order_relaxed);
    delete static_cast<HoldingNode*>(node);
  }
};

TEST(DedicatedSerialQueueTest, SettlesRunsOfCarriedNodesBeforeClosuresBarriersAndTurnEnds) {
  gHeldByRun = 0;
  gCarriedRan = 0;
  auto queue = SerialQueue::createDedicated("org.drevin.settle");
  queueing::StateAccess::of(*queue).settle = letGoOfRun;
  const auto& state = queueing::StateAccess::shared(*queue);
  std::atomic<int> closuresThatFoundItHeld{0};
  std::atomic<int> syncsThatFoundItHeld{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 2000; ++i) {
        queueing::submitCarried(state, new HoldingNode);
        if (i % 7 == p) {
          queue->async([&] {
            if (gHeldByRun.load(std::memory_order_relaxed) != 0) closuresThatFoundItHeld.fetch_add(1);
          });
        }
        if (i % 101 == p) {
          queue->sync([&] {
            if (gHeldByRun.load(std::memory_order_relaxed) != 0) syncsThatFoundItHeld.fetch_add(1);
          });
        }
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(closuresThatFoundItHeld.load(), 0);
  EXPECT_EQ(syncsThatFoundItHeld.load(), 0);
  // Carried nodes alone: the turn that runs them settles once the queue is empty.
  for (int i = 0; i < 100; ++i) queueing::submitCarried(state, new HoldingNode);
  const auto deadline = Clock::now() + 10s;
  while ((gCarriedRan.load() < 8100 || gHeldByRun.load() != 0) && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(gCarriedRan.load(), 8100);
  EXPECT_EQ(gHeldByRun.load(), 0);
}

// Every worker of the pool runs a closure that syncs on one target queue whose earlier closures
// still wait for a worker. The sync calls must not need a worker of their own.
TEST(StrandSerialQueueTest, SyncFromEveryBusyWorkerOntoAWaitingQueueDoesNotDeadlock) {
  const unsigned workers = testing::serialQueueWorkerLimit();
  ASSERT_GE(workers, 1u);
  auto target = SerialQueue::create("org.drevin.target");
  int earlierRan = 0;  // touched only on the target
  std::atomic<unsigned> started{0};
  std::atomic<bool> release{false};
  std::atomic<unsigned> finished{0};
  std::vector<int> seenBySync(workers, -1);
  std::promise<void> allDone;
  std::vector<std::shared_ptr<SerialQueue>> callers;
  for (unsigned w = 0; w < workers; ++w) {
    callers.push_back(SerialQueue::create("org.drevin.caller"));
    callers.back()->async([&, w, workers] {  // `workers` by value: read after others finished
      ++started;
      while (!release) std::this_thread::yield();
      target->sync([&] { seenBySync[w] = earlierRan; });
      if (++finished == workers) allDone.set_value();
    });
  }
  while (started < workers) std::this_thread::yield();  // every worker is now taken
  constexpr int kEarlier = 50;
  for (int i = 0; i < kEarlier; ++i) target->async([&] { ++earlierRan; });
  release = true;
  auto done = allDone.get_future();
  awaitOrAbort(done, "sync calls from every worker");
  EXPECT_EQ(seenBySync, std::vector<int>(workers, kEarlier));
}

// The child of a fork, made while every kind of queue thread exists (a pool worker, a dedicated
// thread, the timer) and a delayed closure waits, gets working queues of its own.
TEST(SerialQueueForkTest, ChildGetsWorkingQueues) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot follow threads started in the child of a multithreaded fork";
#endif
  auto strand = SerialQueue::create("org.drevin.strand");
  auto dedicated = SerialQueue::createDedicated("org.drevin.dedicated");
  std::promise<void> timerRan;
  strand->after(1ms, [&] { timerRan.set_value(); });
  auto timerDone = timerRan.get_future();
  awaitOrAbort(timerDone, "a delayed closure before the fork");
  dedicated->sync([] {});
  std::atomic<bool> pendingRan{false};
  dedicated->after(100ms, [&] { pendingRan = true; });

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // a hang ends the child with SIGALRM
    auto waitFor = [](const std::atomic<bool>& flag) {
      while (!flag) std::this_thread::sleep_for(1ms);
    };
    int ran = 0;
    for (const auto& queue : {strand, dedicated}) {
      for (int i = 0; i < 100; ++i) queue->async([&] { ++ran; });
      queue->sync([] {});
      std::atomic<bool> delayed{false};
      queue->after(1ms, [&] { delayed = true; });
      waitFor(delayed);
    }
    waitFor(pendingRan);  // submitted before the fork: the child's timer thread releases it
    _exit(ran == 200 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The parent's queues go on as before.
  int ran = 0;
  strand->async([&] { ++ran; });
  strand->sync([] {});
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tamsel
