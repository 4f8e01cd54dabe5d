// The device registry: the few devices the reporting client asks about, read from sysfs and proc.
//
//   power source   the first entry of /sys/class/power_supply/ in name order whose `type` is
//                  Battery, whose `present` is 1 and whose `scope` is not Device (a peripheral's
//                  battery). Properties, each a signed 32-bit integer, absent when the kernel
//                  does not report it:
//                    "Temperature"      1/100 degree Celsius (from `temp`, 1/10 degree)
//                    "InstantAmperage"  mA (from `current_now` in microamperes; where only power
//                                       is reported, `power_now` / `voltage_now`)
//                    "Voltage"          mV (from `voltage_now` in microvolts)
//   backlight      the first entry of /sys/class/backlight/ in name order. Properties:
//                    "backlight-control"  true
//                    "DisplayParameters"  {"brightness": {"min": 0, "max": 65536, "value": v}},
//                                         v = `brightness` scaled to 0..65536 by `max_brightness`;
//                                         absent when either cannot be read
//   boot options   /proc/cmdline; its "boot-args" property is the command line without its
//                  final newline (ill-formed UTF-8 replaced), absent when the file is empty.
//
// A machine without such a device (a container, a desktop without battery) has no entry.
// Values are read afresh at every property read. Any thread, concurrently; nothing throws.
#ifndef TAMSEL_PLATFORM_DEVICEREGISTRY_H
#define TAMSEL_PLATFORM_DEVICEREGISTRY_H

#include <tamsel/common/PropertyValue.h>

#include <string>
#include <string_view>

namespace tamsel::platform {

inline constexpr const char* kRegistryTemperature = "Temperature";
inline constexpr const char* kRegistryInstantAmperage = "InstantAmperage";
inline constexpr const char* kRegistryVoltage = "Voltage";
inline constexpr const char* kRegistryBacklightControl = "backlight-control";
inline constexpr const char* kRegistryDisplayParameters = "DisplayParameters";
inline constexpr const char* kRegistryBrightness = "brightness";
inline constexpr const char* kRegistryValue = "value";
inline constexpr const char* kRegistryBootArgs = "boot-args";

// The scale of the backlight's brightness value.
inline constexpr int32_t kRegistryBrightnessMax = 65536;

struct RegistryEntry;
// A registry service: null is none. An entry, once found, lives for the whole process, so a
// handle may be kept and read from any thread without further care.
using RegistryService = const RegistryEntry*;

// The first power source; null when there is none.
RegistryService firstPowerSourceService() noexcept;
// The first service whose "backlight-control" property is true; null when there is none.
RegistryService firstBacklightControlService() noexcept;

// The registry path of the boot-options node: the proc file it is read from.
std::string bootOptionsNodePath();
// The boot-options node; null when it cannot be read.
RegistryService bootOptionsNode() noexcept;

// The entry's property under `key` as it reads now; null when the entry is null, has no such
// property or the value cannot be read.
PropertyValueRef copyRegistryProperty(RegistryService entry, std::string_view key) noexcept;

}  // namespace tamsel::platform

#endif
