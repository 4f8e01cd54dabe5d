// A ZebsPerformance of another version: a valid framework without either metric function.
#include "fakes/ZebsPerformanceFake.h"

extern "C" ZebsPerformanceFakeRecord* ZebsPerformanceFakeRecording(void) {
  static ZebsPerformanceFakeRecord record;
  return &record;
}
