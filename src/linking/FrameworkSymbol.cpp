#include "linking/FrameworkSymbol.h"

#include <dlfcn.h>

namespace tamsel::linking {
namespace {

// Where this library is loaded; any function of it locates it for dladdr.
void* ownLibraryBase() noexcept {
  static void* const base = [] {
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&loaderError), &info) != 0 ? info.dli_fbase : nullptr;
  }();
  return base;
}

bool isInOwnLibrary(void* address) noexcept {
  Dl_info info{};
  return dladdr(address, &info) != 0 && info.dli_fbase != nullptr && info.dli_fbase == ownLibraryBase();
}

}  // namespace

std::string loaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "no error text from the dynamic loader";
}

FrameworkSymbol lookUpFrameworkSymbol(void* handle, const char* name) {
  dlerror();  // forget an earlier error, so that the one read below is this lookup's
  FrameworkSymbol symbol;
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    symbol.error = loaderError();
  } else if (isInOwnLibrary(address)) {
    symbol.error = std::string(name) + ": only TamselTrace's own definition was found";
  } else {
    symbol.address = address;
  }
  return symbol;
}

}  // namespace tamsel::linking
