// Facts of the benchmark's own process, read from /proc/self/status.
#ifndef TAMSEL_BENCH_PROCESSSTATUS_H
#define TAMSEL_BENCH_PROCESSSTATUS_H

#include <fstream>
#include <string>

namespace tamsel::bench {

// A numeric field such as "Threads" or "VmRSS" (in kB); -1 when absent.
inline long statusField(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

}  // namespace tamsel::bench

#endif
