// Test seams of the preferences store. Tests point XDG_CONFIG_HOME and HOME at folders of their
// own; these replace what cannot be set from the environment.
#ifndef TAMSEL_PLATFORM_PREFERENCESTESTING_H
#define TAMSEL_PLATFORM_PREFERENCESTESTING_H

#include <tamsel/common/Export.h>

#include <optional>
#include <string>

namespace tamsel::testing {

// The folder of the any-user files instead of /etc/drevin; nullopt restores it.
TAMSEL_EXPORT void setPreferencesSystemFolder(std::optional<std::string> folder);

// The host name used for the this-host files instead of the system's; nullopt restores it. An
// empty name leaves the this-host scope without a file.
TAMSEL_EXPORT void setPreferencesHostName(std::optional<std::string> hostName);

}  // namespace tamsel::testing

#endif
