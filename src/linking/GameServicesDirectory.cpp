#include "linking/GameServicesDirectory.h"

#include "linking/LinkingTesting.h"

#include <mutex>
#include <utility>

#ifndef TAMSEL_GAME_SERVICES_DIR
#error "TAMSEL_GAME_SERVICES_DIR must name the game-services framework directory"
#endif

namespace tamsel::linking {
namespace {

struct Directory {
  std::mutex lock;
  std::string path = TAMSEL_GAME_SERVICES_DIR;
};

Directory& directory() {
  // Never destroyed: metrics may be submitted while statics are torn down.
  static Directory* const instance = new Directory;
  return *instance;
}

}  // namespace

std::string gameServicesDirectory() {
  Directory& current = directory();
  std::lock_guard<std::mutex> guard(current.lock);
  return current.path;
}

std::string zebsPerformancePath() {
  // The directory ends in a slash, so the joined path holds a doubled one; the loader accepts it.
  return gameServicesDirectory() + "/Frameworks/ZebsPerformance.framework/ZebsPerformance";
}

}  // namespace tamsel::linking

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setGameServicesDirectory(std::string path) {
  linking::Directory& current = linking::directory();
  std::lock_guard<std::mutex> guard(current.lock);
  current.path = std::move(path);
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
