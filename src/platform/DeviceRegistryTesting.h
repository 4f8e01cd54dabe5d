// Test seam of the device registry.
#ifndef TAMSEL_PLATFORM_DEVICEREGISTRYTESTING_H
#define TAMSEL_PLATFORM_DEVICEREGISTRYTESTING_H

#include <tamsel/common/Export.h>

#include <string>

namespace tamsel::testing {

// Reads proc files below `root` instead of "/proc"; the empty root restores "/proc".
TAMSEL_EXPORT void setDeviceRegistryProcRoot(const std::string& root);

}  // namespace tamsel::testing

#endif
