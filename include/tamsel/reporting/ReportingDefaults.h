// The reporting interval and frequency that call segments and aggregators are created with.
#ifndef TAMSEL_REPORTING_REPORTINGDEFAULTS_H
#define TAMSEL_REPORTING_REPORTINGDEFAULTS_H

#include <tamsel/common/Export.h>

#include <cstdint>

namespace tamsel {

// Writes the reporting interval and the reporting frequency, read from the conferencing engine's
// preference domain (org.drevin.Korvo) at every call:
//   *interval   "ReportingUpdateInterval", default 1
//   *frequency  "ReportingFrequency", default 5
// A value that is absent or not an integer (a float, a text, a boolean) gives the default; an
// integer beyond the signed 32-bit range counts as that range's nearest limit; the result is then
// kept within 1 to 10.
// If either pointer is null, an ERROR diagnostic is traced and neither value is written.
// Any thread; costs a few small file reads; never throws.
TAMSEL_EXPORT void reportingGetDefaults(int32_t* interval, int32_t* frequency) noexcept;

}  // namespace tamsel

#endif
