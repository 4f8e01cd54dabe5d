// Looking a function up in a library opened at run time.
#ifndef TAMSEL_LINKING_FRAMEWORKSYMBOL_H
#define TAMSEL_LINKING_FRAMEWORKSYMBOL_H

#include <string>

namespace tamsel::linking {

struct FrameworkSymbol {
  void* address = nullptr;  // null when not found
  std::string error;        // why not, when not found
};

// The symbol's address in the library of `handle` (or in the libraries it depends on), with
// dlsym. A definition found in this library itself does not count: the library exports a
// function of the same name as the framework's, and calling it would recurse without end. May
// throw std::bad_alloc.
FrameworkSymbol lookUpFrameworkSymbol(void* handle, const char* name);

// The loader's latest error text for the calling thread, or a fixed text when it has none.
std::string loaderError();

}  // namespace tamsel::linking

#endif
