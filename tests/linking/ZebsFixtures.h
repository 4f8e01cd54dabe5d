// Helpers of the metric submission tests: the fake framework directories, their recordings, a
// scratch directory, and the library's diagnostics as the trace stream receives them.
#ifndef TAMSEL_TESTS_LINKING_ZEBSFIXTURES_H
#define TAMSEL_TESTS_LINKING_ZEBSFIXTURES_H

#include "fakes/ZebsPerformanceFake.h"
#include "trace/Diagnostics.h"
#include "trace/StreamCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tamsel::testing {

// A fake game-services directory of tests/fakes, ending in a slash as the built-in one does.
inline std::string fakeZebsDirectory(const char* variant) {
  return std::string(TAMSEL_FAKE_ZEBS_ROOT) + "/" + variant + "/";
}

// Where the library looks for the framework inside a game-services directory.
inline std::string zebsPerformancePathIn(const std::string& directory) {
  return directory + "/Frameworks/ZebsPerformance.framework/ZebsPerformance";
}

inline ZebsPerformanceFakeRecord* recordingOf(void* handle) {
  auto recording = reinterpret_cast<ZebsPerformanceFakeRecordingFunction>(dlsym(handle, "ZebsPerformanceFakeRecording"));
  return recording != nullptr ? recording() : nullptr;
}

// An empty directory of its own, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamsel-zebs-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string pointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

inline Diagnostic attemptLine(const std::string& path, const void* handle) {
  return {"ERROR", "ZebsLinkingSingleton",
          "TamselTrace: Attempting to get symbols out of path " + path + ", handle = " + pointerText(handle)};
}

inline Diagnostic openFailureLine(const std::string& loaderError) {
  return {"ERROR", "ZebsLinkingSingleton", "Failed to get handle for ZebsPerformance framework " + loaderError};
}

}  // namespace tamsel::testing

#endif
