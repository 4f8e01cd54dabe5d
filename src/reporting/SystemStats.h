// The statistics callback of reportingRegisterSystemStats: the device's thermal and power state,
// added to the dictionary the reporting service hands its periodic task.
#ifndef TAMSEL_REPORTING_SYSTEMSTATS_H
#define TAMSEL_REPORTING_SYSTEMSTATS_H

#include <tamsel/common/PropertyValue.h>

#include "platform/DeviceRegistry.h"

#include <cstdint>

namespace tamsel {

// "BT": the low 16 bits of the temperature (1/100 degree Celsius), unsigned, divided by 100.
double batteryTemperature(int32_t temperature) noexcept;
// "BP": the current's low 16 bits, signed, times the voltage in wrapping 32-bit arithmetic,
// divided by 1000 toward zero; the low 16 bits, signed.
int16_t batteryPower(int32_t instantAmperage, int32_t voltage) noexcept;
// "BLL": the brightness, 65536 or more kept at 65535, low 16 bits.
uint16_t backlightLevel(int32_t brightness) noexcept;

// Sets "BT" (double), "ST" (double, always 0), "BP" (signed 16-bit) and "BLL" (unsigned 16-bit),
// in that order, from the two registry services; a missing service or property counts as 0.
// Reads a few sysfs files; takes no lock of the library. Any thread; never throws.
void addSystemStats(MutablePropertyDictionary& values, platform::RegistryService powerService,
                    platform::RegistryService backlightService) noexcept;

}  // namespace tamsel

#endif
