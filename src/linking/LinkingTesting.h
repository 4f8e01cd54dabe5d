// Test seam of the linking subsystem: where the game-services framework directory is.
#ifndef TAMSEL_LINKING_LINKINGTESTING_H
#define TAMSEL_LINKING_LINKINGTESTING_H

#include <tamsel/common/Export.h>

#include <string>

namespace tamsel::testing {

// Replaces the built-in game-services framework directory (which ends in a slash) for the rest
// of the process. Any thread; takes effect at the next open.
TAMSEL_EXPORT void setGameServicesDirectory(std::string directory);

}  // namespace tamsel::testing

#endif
