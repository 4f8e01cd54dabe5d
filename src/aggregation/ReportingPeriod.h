// The reporting interval and frequency that segments and aggregators are created with, and the
// statistics period they make.
#ifndef TAMSEL_AGGREGATION_REPORTINGPERIOD_H
#define TAMSEL_AGGREGATION_REPORTINGPERIOD_H

#include <cstdint>

namespace tamsel::aggregation {

struct ReportingPeriod {
  int32_t interval = 0;
  int32_t frequency = 0;
};

// The values reportingGetDefaults gives now.
ReportingPeriod readReportingDefaults() noexcept;

// The same, except that a 0 in either gives interval 1 and frequency 5.
ReportingPeriod readSegmentDefaults() noexcept;

// interval x frequency as an unsigned 32-bit product (wrapping).
inline uint32_t statisticsPeriod(int32_t interval, int32_t frequency) noexcept {
  return static_cast<uint32_t>(interval) * static_cast<uint32_t>(frequency);
}

}  // namespace tamsel::aggregation

#endif
