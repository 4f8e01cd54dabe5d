#ifndef TAMSEL_PLATFORM_SYSTEMFACTSTESTING_H
#define TAMSEL_PLATFORM_SYSTEMFACTSTESTING_H

#include <tamsel/common/Export.h>

#include <string>

namespace tamsel::testing {

// Reads every system file below `root` instead of "/"; the empty root restores "/".
TAMSEL_EXPORT void setSystemFactsRoot(const std::string& root);

}  // namespace tamsel::testing

#endif
