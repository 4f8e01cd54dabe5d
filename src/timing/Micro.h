// The timing subsystem's time base: the process-wide monotonic clock, in seconds.
#ifndef TAMSEL_TIMING_MICRO_H
#define TAMSEL_TIMING_MICRO_H

namespace tamsel::timing {

// Seconds of the monotonic clock (the tick counter times the tick-to-second rate). Any thread;
// the first call computes and publishes the rate, every later call is one counter reading and
// one multiplication.
double micro() noexcept;

}  // namespace tamsel::timing

#endif
