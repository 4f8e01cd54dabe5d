// Test seams of the device registry: fake sysfs and proc trees.
#ifndef TAMSEL_PLATFORM_DEVICEREGISTRYTESTING_H
#define TAMSEL_PLATFORM_DEVICEREGISTRYTESTING_H

#include <tamsel/common/Export.h>

#include <string>

namespace tamsel::testing {

// Entries found from now on are read below these folders instead of /sys and /proc; empty
// texts restore them. Entries found earlier keep the folder they were found in.
TAMSEL_EXPORT void setDeviceRegistryRoots(const std::string& sysfsRoot, const std::string& procRoot);

}  // namespace tamsel::testing

#endif
