#include <tamsel/linking/ZebsMetrics.h>

#include "linking/FrameworkSymbol.h"
#include "trace/Emit.h"

#include <dlfcn.h>

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

namespace tamsel {

struct ZebsLinkingSingleton::State {
  // Recursive: the library being opened may submit a metric from its initialisers.
  std::recursive_mutex lock;
  // None until the first successful open, then that one entry for good.
  std::optional<std::unordered_map<std::string, ZebsDLHandleWrapper>> handleSoFar;
};

ZebsLinkingSingleton& ZebsLinkingSingleton::defaultZebsLinkingSingleton() noexcept {
  // Made once under the initialisation guard, never destroyed: handles outlive every caller.
  static ZebsLinkingSingleton* const shared = new ZebsLinkingSingleton(*new State);
  return *shared;
}

void* ZebsLinkingSingleton::handleForBinaryPath(const std::string& path) noexcept {
  std::lock_guard<std::recursive_mutex> guard(state_.lock);
  auto& handleSoFar = state_.handleSoFar;
  if (handleSoFar.has_value()) {
    const auto cached = handleSoFar->find(path);
    if (cached != handleSoFar->end()) return cached->second.dlHandle();
  }

  void* handle = dlopen(path.c_str(), RTLD_LAZY);
  try {
    // Read before tracing: the trace may use the loader itself.
    const std::string error = handle == nullptr ? linking::loaderError() : std::string();
    TAMSEL_EMIT(trace::kLevelError, trace::kFileZebsLinkingSingleton,
                "TamselTrace: Attempting to get symbols out of path %s, handle = %p", path.c_str(), handle);
    if (handle == nullptr) {
      TAMSEL_EMIT(trace::kLevelError, trace::kFileZebsLinkingSingleton,
                  "Failed to get handle for ZebsPerformance framework %s", error.c_str());
      return nullptr;
    }
    if (!handleSoFar.has_value()) {
      std::unordered_map<std::string, ZebsDLHandleWrapper> first;
      first.reserve(1);
      first.emplace(path, ZebsDLHandleWrapper(handle));
      handleSoFar = std::move(first);
    }
  } catch (const std::bad_alloc&) {
    // The handle is still good; the next request opens the path again.
  }
  return handle;
}

}  // namespace tamsel
