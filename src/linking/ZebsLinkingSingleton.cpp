#include <tamsel/linking/ZebsMetrics.h>

#include "linking/FrameworkSymbol.h"
#include "trace/Emit.h"

#include <dlfcn.h>

#include <new>

namespace tamsel {

ZebsLinkingSingleton& ZebsLinkingSingleton::defaultZebsLinkingSingleton() noexcept {
  // Made once under the initialisation guard, never destroyed: handles outlive every caller.
  static ZebsLinkingSingleton* const shared = new ZebsLinkingSingleton;
  return *shared;
}

void* ZebsLinkingSingleton::handleForBinaryPath(const std::string& path) noexcept {
  // Recursive: the library being opened may submit a metric from its initialisers.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (handleSoFar_.has_value()) {
    const auto cached = handleSoFar_->find(path);
    if (cached != handleSoFar_->end()) return cached->second.dlHandle();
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
    if (!handleSoFar_.has_value()) {
      handleSoFar_.emplace();
      handleSoFar_->reserve(1);
    }
    handleSoFar_->insert_or_assign(path, ZebsDLHandleWrapper(handle));
  } catch (const std::bad_alloc&) {
    // The handle is still good; the next request opens the path again.
  }
  return handle;
}

}  // namespace tamsel
