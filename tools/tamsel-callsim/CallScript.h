// The script of one simulated video call: which stretch of the call has which network, what
// happens when, and the real-time statistics a sender would count in each period. The same seed
// gives the same call.
#ifndef TAMSEL_CALLSIM_CALLSCRIPT_H
#define TAMSEL_CALLSIM_CALLSCRIPT_H

#include <tamsel/common/PropertyValue.h>

#include <cstdint>
#include <random>

namespace tamsel::callsim {

// What a sender counts from the start of the call (the packet counters are 32-bit and wrap).
struct SenderCounters {
  uint32_t videoPacketsSent = 0;
  uint32_t audioPacketsSent = 0;
  double audioStallSeconds = 0;
};

class CallScript {
 public:
  CallScript(uint32_t callSeconds, uint32_t period, uint32_t seed);

  uint32_t callSeconds() const { return callSeconds_; }
  uint32_t handoverSecond() const { return handoverSecond_; }
  uint32_t duplicationSecond() const { return duplicationSecond_; }
  uint32_t warmSecond() const { return callSeconds_ / 3; }
  bool onLTE(uint32_t second) const { return second >= handoverSecond_; }
  bool degraded(uint32_t second) const;
  int32_t videoWidth(uint32_t second) const { return onLTE(second) ? 960 : 1280; }
  int32_t videoHeight(uint32_t second) const { return onLTE(second) ? 540 : 720; }

  // The statistics of the period that starts at `second`, added to the sender's counters.
  PropertyDictionaryRef statisticsFrom(uint32_t second, SenderCounters& counters);

 private:
  double around(double mean, double spread) { return std::normal_distribution<double>(mean, spread)(random_); }
  uint32_t pick(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(random_); }

  uint32_t callSeconds_;
  uint32_t period_;
  std::mt19937 random_;
  uint32_t handoverSecond_;
  uint32_t duplicationSecond_;
  uint32_t congestionStart_;
  uint32_t congestionEnd_;
  uint32_t fadeStart_;
  uint32_t fadeEnd_;
};

}  // namespace tamsel::callsim

#endif
