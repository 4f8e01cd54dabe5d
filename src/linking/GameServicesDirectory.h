// Where the game-services frameworks live.
#ifndef TAMSEL_LINKING_GAMESERVICESDIRECTORY_H
#define TAMSEL_LINKING_GAMESERVICESDIRECTORY_H

#include <string>

namespace tamsel::linking {

// The directory, ending in a slash: fixed when the library is built, replaceable by tests. Any
// thread; may throw std::bad_alloc.
std::string gameServicesDirectory();

// The performance framework's binary inside it.
std::string zebsPerformancePath();

}  // namespace tamsel::linking

#endif
