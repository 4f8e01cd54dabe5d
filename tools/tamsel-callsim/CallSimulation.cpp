#include "CallSimulation.h"

#include "CallScript.h"

#include <tamsel/reporting/Reporting.h>
#include <tamsel/reporting/ReportingDefaults.h>
#include <tamsel/timing/TimingCollection.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

namespace tamsel::callsim {
namespace {

constexpr int32_t kVideoCall = 7;
constexpr uint16_t kRealTimeStats = 33;
constexpr uint16_t kDuplication = 55;
constexpr uint16_t kVideoProperties = 30;
constexpr uint16_t kVideoPausedType = 4;
constexpr uint16_t kCallMode = 1;
// The engine's two periodic tasks: the call clock (updated every tick) and the statistics
// (reported every period). No task is ever registered under kNoTaskModule.
constexpr int32_t kClockModule = 1;
constexpr int32_t kStatisticsModule = 2;
constexpr int32_t kNoTaskModule = 0x7fff;

// The one entry point that waits for the agent's reporting queue: when it returns, what was
// queued before it has reached the service, and so the spool.
void awaitAgentQueue(HalvaneRef handle) { reportingUnregisterPeriodicTask(handle, kNoTaskModule); }

uint32_t processThreads() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      uint32_t threads = 0;
      status >> threads;
      return threads;
    }
  }
  return 0;
}

// Counts the calls that have reached their last tick.
class EndCounter {
 public:
  void add() {
    const std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }
  void awaitAll(uint32_t calls) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= calls; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t ended_ = 0;
};

// One call. Its tasks run on the service's thread, one at a time; the engine's thread touches it
// before the timer starts and after the call has ended.
class SimulatedCall {
 public:
  SimulatedCall(HalvaneHandle handle, uint32_t callSeconds, uint32_t period, uint32_t seed, EndCounter& ends)
      : handle_(std::move(handle)), script_(callSeconds, period, seed), period_(period), ends_(ends) {}

  // Connecting to connected, on the engine's thread, then the periodic tasks and the log timer.
  void start(int32_t interval, int32_t frequency) {
    HalvaneRef h = handle_.get();
    reportingConnecting(h, 0);
    reportingModeRoleTransportLog(h, kCallMode, 0, 2);
    connectOn(h, "NonCellular", "192.168.1.20:16402", 0);
    reportingConnected(h, 0, "wlan0", 0);
    reportingVideoProp(h, kVideoProperties, 0, script_.videoWidth(0), script_.videoHeight(0), 30);
    const ReportingTierRecord tier{3, 0, 1, 1200, 2200};
    reportingTierLog(h, 0, &tier, kCallMode);
    reportPerfTimes(h);
    reportingThermal(h, 0, 0);
    reportingRegisterPeriodicTask(h, kClockModule, true, false,
                                  [this](const MutablePropertyDictionaryRef&) { tick(); });
    reportingRegisterPeriodicTask(h, kStatisticsModule, false, true,
                                  [this](const MutablePropertyDictionaryRef& values) { fillStatistics(*values); });
    reportingStartTimer(h, interval, frequency, kRealTimeStats, 0);
  }

  // On the engine's thread, once the call has ended: the agent sends its last segment report and
  // the call report when its handle goes.
  void release() {
    HalvaneRef h = handle_.get();
    reportingUnregisterPeriodicTask(h, kClockModule);
    reportingUnregisterPeriodicTask(h, kStatisticsModule);
    handle_ = HalvaneHandle();
  }

 private:
  void connectOn(HalvaneRef h, const char* local, const char* localCandidate, int32_t vpn) {
    reportingConnectionEstablishment(h, 0, "p2p", localCandidate, "203.0.113.7:16402", local, "NonCellular", "",
                                     vpn);
  }

  // Engine timings of the connection, in seconds (sent in milliseconds).
  static void reportPerfTimes(HalvaneRef h) {
    const auto timings = TimingCollection::init();
    if (!timings) return;
    constexpr float kSeconds[] = {0.182f, 0.004f, 0.096f, 0.101f, 0.044f, 0.21f, 0.25f, 0.31f};
    for (int32_t key = 0; key < static_cast<int32_t>(std::size(kSeconds)); ++key)
      timings->setTiming_forKey(kSeconds[key], key);
    timings->setTiming_forKey(0.52f, 14);  // TotalConnection
    reportingPerfTimes(h, 0, timings);
  }

  // Tick t of the log timer starts second t - 1 of the call; it comes after tick t - 1 has sent
  // its statistics. After the last period the call is disconnected and ends; one tick later, once
  // the service has handed those messages to the agent's aggregator (they were queued before this
  // tick), the timer stops and the engine may release the agent.
  void tick() {
    const uint32_t second = ticks_++;
    HalvaneRef h = handle_.get();
    if (second == script_.callSeconds()) {
      ended_ = true;
      reportingDisconnected(h, 0, 0, 0, 0, 0, 0, 0, nullptr);
      reportingCallEndError(h, 0, 3);  // the remote side hung up
      awaitAgentQueue(h);
      return;
    }
    if (second > script_.callSeconds()) {
      if (second > script_.callSeconds() + 1) return;
      reportingStopTimer(h);
      awaitAgentQueue(h);  // no later tick runs
      ends_.add();
      return;
    }
    if (!sendEventsAt(h, second)) return;
    awaitAgentQueue(h);  // the events come before this period's statistics
  }

  bool sendEventsAt(HalvaneRef h, uint32_t second) {
    bool sent = false;
    if (second > 0 && script_.degraded(second) != script_.degraded(second - 1)) {
      reportingVideoPaused(h, kVideoPausedType, script_.degraded(second));
      sent = true;
    }
    if (second == script_.warmSecond()) {
      reportingThermal(h, 0, 1);
      sent = true;
    }
    if (second == script_.handoverSecond()) {
      connectOn(h, "LTE", "10.64.3.9:16402", 0);
      reportingVideoProp(h, kVideoProperties, 0, script_.videoWidth(second), script_.videoHeight(second), 30);
      const ReportingTierRecord tier{2, 0, 1, 1100, 1200};
      reportingTierLog(h, 0, &tier, kCallMode);
      sent = true;
    }
    if (second == script_.duplicationSecond()) {
      reportingLog(h, kDuplication, 0, nullptr, nullptr);  // type 0: duplication on
      sent = true;
    }
    return sent;
  }

  void fillStatistics(MutablePropertyDictionary& values) {
    if (ended_ || ticks_ < period_) return;
    const auto statistics = script_.statisticsFrom(ticks_ - period_, counters_);
    for (const auto& [key, value] : statistics->entries()) values.set(key, value);
  }

  HalvaneHandle handle_;
  CallScript script_;
  SenderCounters counters_;
  const uint32_t period_;
  EndCounter& ends_;
  uint32_t ticks_ = 0;
  bool ended_ = false;
};

}  // namespace

CallSimulationResult simulateVideoCalls(const CallSimulationOptions& options) {
  CallSimulationResult result;
  int32_t interval = 0;
  int32_t frequency = 0;
  reportingGetDefaults(&interval, &frequency);
  const uint32_t period = static_cast<uint32_t>(interval * frequency);
  result.statisticsPeriod = period;
  result.callSeconds = std::max(period, options.callSeconds / period * period);

  EndCounter ends;
  std::vector<std::unique_ptr<SimulatedCall>> calls;
  calls.reserve(options.calls);
  const auto begin = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < options.calls; ++i) {
    HalvaneHandle handle(reportingCreateAgent(options.firstCallID + i, kVideoCall));
    if (!handle) {
      result.failure = "the reporting service refused call " + std::to_string(options.firstCallID + i) +
                       " (is libHalvane.so.1 beside libtamseltrace.so.1, and is its spool folder writable?)";
      break;
    }
    calls.push_back(std::make_unique<SimulatedCall>(std::move(handle), result.callSeconds, period,
                                                     options.seed + i, ends));
    calls.back()->start(interval, frequency);
  }
  result.callsCreated = static_cast<uint32_t>(calls.size());
  result.peakThreads = processThreads();
  ends.awaitAll(result.callsCreated);
  for (auto& call : calls) call->release();
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return result;
}

}  // namespace tamsel::callsim
