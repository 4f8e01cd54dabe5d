// Facts about the machine: hardware model and operating-system version.
//
// Any thread; files are read afresh at every call. Only allocation failure throws.
#ifndef TAMSEL_PLATFORM_SYSTEMFACTS_H
#define TAMSEL_PLATFORM_SYSTEMFACTS_H

#include <optional>
#include <string>

namespace tamsel::platform {

// The hardware model: the DMI product name, else the device-tree model; nullopt when neither
// can be read (containers often have neither).
std::optional<std::string> hardwareModel();

// The operating system's version: VERSION_ID of /etc/os-release, else of /usr/lib/os-release
// (PRETTY_NAME when a file has no VERSION_ID); nullopt when neither file has one.
std::optional<std::string> osBuildVersion();

}  // namespace tamsel::platform

#endif
