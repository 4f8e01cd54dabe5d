#include "aggregation/ReportingPeriod.h"

#include <tamsel/reporting/ReportingDefaults.h>

namespace tamsel::aggregation {

ReportingPeriod readReportingDefaults() noexcept {
  ReportingPeriod period;
  reportingGetDefaults(&period.interval, &period.frequency);
  return period;
}

ReportingPeriod readSegmentDefaults() noexcept {
  ReportingPeriod period = readReportingDefaults();
  if (period.interval == 0 || period.frequency == 0) period = {1, 5};
  return period;
}

}  // namespace tamsel::aggregation
