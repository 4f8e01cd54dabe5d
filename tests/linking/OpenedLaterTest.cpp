// A program not linked with the library opens it later with dlopen, as a plugin host or a
// scripting language does: the library's thread-local state must work on threads that were
// running before it was opened as on those started after.
#include <tamsel/trace/QzTrace.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr int kRecordsPerThread = 2000;

struct OpenedLibrary {
  void* handle = dlopen(TAMSEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);

  template <class Function>
  Function* symbol(const char* name) const {
    return reinterpret_cast<Function*>(dlsym(handle, name));
  }
};

// Lines of `stream` holding "<marker> <n>", by n; fails on a repeated n.
std::set<int> numbersAfter(FILE* stream, const std::string& marker) {
  std::set<int> numbers;
  std::rewind(stream);
  char line[512];
  while (std::fgets(line, sizeof line, stream) != nullptr) {
    const char* found = std::strstr(line, (marker + " ").c_str());
    if (found == nullptr) continue;
    const int n = std::atoi(found + marker.size() + 1);
    EXPECT_TRUE(numbers.insert(n).second) << "written twice: " << line;
  }
  return numbers;
}

TEST(LibraryOpenedLater, TracesFromThreadsStartedBeforeAndAfterItWasOpened) {
  std::promise<void> opened;
  std::shared_future<void> openedFuture = opened.get_future().share();
  decltype(&QzTracePrint_) print = nullptr;
  std::thread before([&] {
    openedFuture.wait();
    for (int i = 0; i < kRecordsPerThread; ++i) print(kQzTraceLevelNotice, "Opened", __FILE__, __LINE__, "before %d", i);
  });

  const OpenedLibrary library;
  ASSERT_NE(library.handle, nullptr) << dlerror();
  print = library.symbol<decltype(QzTracePrint_)>("QzTracePrint_");
  auto* setStream = library.symbol<decltype(QzTraceSetStandardLogStream)>("QzTraceSetStandardLogStream");
  auto* flush = library.symbol<decltype(QzTraceFlush)>("QzTraceFlush");
  ASSERT_TRUE(print != nullptr && setStream != nullptr && flush != nullptr);
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  setStream(stream);

  opened.set_value();
  std::thread after([&] {
    for (int i = 0; i < kRecordsPerThread; ++i) print(kQzTraceLevelNotice, "Opened", __FILE__, __LINE__, "after %d", i);
  });
  before.join();
  after.join();
  flush();
  setStream(nullptr);
  flush();

  std::set<int> every;
  for (int i = 0; i < kRecordsPerThread; ++i) every.insert(i);
  for (const char* marker : {"before", "after"}) EXPECT_EQ(numbersAfter(stream, marker), every) << marker;
  std::fclose(stream);
}

}  // namespace
