// One lifecycle scenario per run, in a process of its own, as a client program would meet it:
//   tamsel-lifecycle-scenario <scenario> <folder>
// Records go to <folder>/trace.log as JSON, each numbered; the test reads the file afterwards.
// Exit status 0 when the scenario ran to its end, 77 when the machine cannot run it.
#include "trace/DescriptorBytes.h"
#include "trace/LogFileTesting.h"
#include "trace/QueueBudget.h"

#include <tamsel/trace/QzTrace.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCannotRunHere = 77;
constexpr const char* kModule = "Lifecycle";

void record(const char* tag, int number, uint32_t level = kQzTraceLevelError) {
  QzTracePrint_(level, kModule, "Scenario", 1, "%s %d", tag, number);
}

bool openLog(const std::string& folder) {
  QzTraceSetStreamOutputFormat(1);
  return QzTraceSetLogFile((folder + "/trace.log").c_str());
}

// Threads that trace numbered records ("t<k> <n>") until stopped, flat out or at a steady pace
// (a pause of `pace` after each record).
class Tracers {
 public:
  explicit Tracers(int count, std::chrono::microseconds pace = {}) {
    for (int t = 0; t < count; ++t) {
      threads_.emplace_back([this, t, pace] {
        const std::string tag = "t" + std::to_string(t);
        for (int n = 0; !stop_.load(std::memory_order_relaxed); ++n) {
          record(tag.c_str(), n);
          if (pace.count() != 0) std::this_thread::sleep_for(pace);
          if (n % 64 == 63) std::this_thread::yield();
          if (paused_.load()) {
            ++resting_;
            while (paused_.load()) std::this_thread::yield();
            --resting_;
          }
        }
      });
    }
  }
  ~Tracers() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
  }

  // Returns once every tracer rests; trace() goes on.
  void pause() {
    paused_.store(true);
    while (resting_.load() != static_cast<int>(threads_.size())) std::this_thread::yield();
  }
  void resume() { paused_.store(false); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int> resting_{0};
  std::vector<std::thread> threads_;
};

// GCC 12's address sanitizer does not take its allocator's lock across fork: a child can inherit
// it held by any thread that allocated or freed at that moment, and hang. Under it every thread
// is kept out of the allocator while each fork is made (the tracers rest, the trace queue is
// drained, the delayed flush does not fall due); everywhere else the tracers trace on.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kQuietForFork = true;
#else
constexpr bool kQuietForFork = false;
#endif

int returnFromMain(const std::string& folder) {
  if (!openLog(folder)) return 1;
  for (int n = 0; n < 20000; ++n) record("main", n);
  return 0;  // no flush: the exit writes everything out
}

int exitFromAnotherThread(const std::string& folder) {
  if (!openLog(folder)) return 1;
  for (int n = 0; n < 1000; ++n) record("main", n);
  auto* tracers = new Tracers(4);  // never joined: exit ends them
  static_cast<void>(tracers);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread([] { std::exit(0); }).join();
  return 1;
}

int failureSignal(const std::string& folder, int signal) {
  if (!openLog(folder) || !QzTraceInstallFailureSignalHandler()) return 1;
  for (int n = 0; n < 100; ++n) record("before", n);
  record("last words", 0, kQzTraceLevelCritical);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // written to the buffer, not flushed
  if (signal == SIGSEGV) {
    // A real fault: a write to a page that allows none.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
  std::abort();
}

// Each child traces and flushes, then leaves through exit (its exit writes out as well); the
// parent's tracers keep going meanwhile.
int forks(const std::string& folder) {
  if (kQuietForFork) tamsel::testing::setDelayedFlushDelay(std::chrono::hours(1));
  if (!openLog(folder)) return 1;
  constexpr int kForks = 200;
  constexpr int kChildRecords = 50;
  {
    Tracers tracers(3, std::chrono::microseconds(50));
    for (int i = 0; i < kForks; ++i) {
      record("before fork", i);
      if (kQuietForFork) {
        tracers.pause();
        QzTraceFlush();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const pid_t child = fork();
      if (kQuietForFork && child != 0) tracers.resume();
      if (child < 0) return 1;
      if (child == 0) {
        const std::string tag = "child " + std::to_string(i);
        for (int n = 0; n < kChildRecords / 2; ++n) record(tag.c_str(), n);
        QzTraceFlush();
        for (int n = kChildRecords / 2; n < kChildRecords; ++n) record(tag.c_str(), n);
        std::exit(0);
      }
      int status = 0;
      if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %d ended with status %d\n", i, status);
        return 1;
      }
    }
  }
  // A daemon: the child leaves its session, forks again and only the grandchild goes on.
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    for (int n = 0; n < 1000; ++n) record("daemon", n);
    QzTraceFlush();
    std::ofstream(folder + "/daemon.done") << "done";
    std::exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  QzTraceFlush();
  return 0;
}

int resetsUnderLoad(const std::string& folder) {
  setenv("QzTraceLogToFile", (folder + "/trace.log").c_str(), 1);
  setenv("QzTraceStreamOutputFormat", "JSON", 1);
  setenv("QzTraceErrorLogLevel", "debug", 1);
  constexpr int kThreads = 8;
  constexpr int kRecords = 4000;
  QzTraceReset();
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      while (!go.load()) std::this_thread::yield();
      const std::string tag = "t" + std::to_string(t);
      for (int n = 0; n < kRecords; ++n) record(tag.c_str(), n, kQzTraceLevelDebug);
    });
  }
  go.store(true);
  for (int i = 0; i < 200; ++i) QzTraceReset();
  for (std::thread& thread : threads) thread.join();
  QzTraceFlush();
  return 0;
}

int pipeReaderLeaves() {
  int ends[2];
  if (pipe(ends) != 0) return 1;
  FILE* writer = fdopen(ends[1], "w");
  QzTraceSetStandardLogStream(writer);
  close(ends[0]);
  for (int n = 0; n < 1000; ++n) record("into the pipe", n);
  QzTraceFlush();
  QzTraceSetStandardLogStream(nullptr);
  QzTraceFlush();
  std::fclose(writer);
  return 0;  // alive: SIGPIPE ended nothing
}

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// A FIFO whose reader stops reading: the queue stops at its cap, and once the reader drains the
// FIFO again one record tells how many were dropped. Writes the resident growth in KiB to
// <folder>/growth.
int stalledFifo(const std::string& folder) {
  const std::string fifo = folder + "/fifo";
  if (mkfifo(fifo.c_str(), 0600) != 0) return 1;
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) return 1;
  tamsel::testing::setTraceQueueMemoryCap(std::size_t{8} << 20);
  QzTraceSetStreamOutputFormat(1);
  if (!QzTraceSetLogFile(fifo.c_str())) return 1;
  const long before = residentKilobytes();
  const std::string padding(100, 'p');
  for (int n = 0; n < 300000; ++n) {
    QzTracePrint_(kQzTraceLevelError, kModule, "Scenario", 1, "stalled %d %s", n, padding.c_str());
  }
  std::ofstream(folder + "/growth") << residentKilobytes() - before;
  // The reader comes back: it reads until the drop report has come through.
  const int flags = fcntl(reader, F_GETFL);
  fcntl(reader, F_SETFL, flags & ~O_NONBLOCK);
  std::string seen;
  std::ofstream copy(folder + "/trace.log");
  char chunk[65536];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find("records were dropped") == std::string::npos && std::chrono::steady_clock::now() < until) {
    // More records after the drain bring the report; the queue is below half its cap by then.
    record("after", 0);
    const ssize_t got = read(reader, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<std::size_t>(got));
    if (seen.size() > (std::size_t{1} << 20)) {
      copy << seen.substr(0, seen.size() - 4096);
      seen.erase(0, seen.size() - 4096);
    }
  }
  copy << seen;
  copy.flush();
  // The exit must not hang on the FIFO, whoever reads it: the reader leaves first.
  for (int n = 0; n < 100000; ++n) record("at exit", n);
  return 0;
}

// The log folder removed and made again. Keeps a descriptor to the first file, so that what went
// into it after the removal can be copied to <folder>/old.log.
int folderRemovedAndMadeAgain(const std::string& folder) {
  const std::string logs = folder + "/logs";
  std::filesystem::create_directory(logs);
  QzTraceSetStreamOutputFormat(1);
  if (!QzTraceSetLogFile((logs + "/trace.log").c_str())) return 1;
  record("first", 0);
  QzTraceFlush();
  const int old = open((logs + "/trace.log").c_str(), O_RDONLY);
  std::filesystem::remove_all(logs);
  for (int n = 0; n < 30; ++n) {
    record("while gone", n);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  QzTraceFlush();
  std::filesystem::create_directory(logs);
  std::ofstream(folder + "/remade");
  // The reopening is tried at most once a second: records traced later than that are in the new file.
  const auto remade = std::chrono::steady_clock::now();
  for (int n = 0; std::chrono::steady_clock::now() - remade < std::chrono::milliseconds(1500); ++n) {
    record("after", n);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int n = 0; n < 10; ++n) record("late", n);
  QzTraceFlush();
  std::ofstream(folder + "/old.log") << tamsel::testing::bytesThrough(old);
  return 0;
}

// A full disk: a small tmpfs of our own, in a user and mount namespace (run under unshare -r -m).
int diskFull(const std::string& folder) {
  const std::string disk = folder + "/disk";
  std::filesystem::create_directory(disk);
  if (mount("tamsel-full", disk.c_str(), "tmpfs", 0, "size=256k") != 0) return kCannotRunHere;
  {
    std::ofstream filler(disk + "/filler");
    filler << std::string(128 * 1024, 'f');
  }
  QzTraceSetStreamOutputFormat(1);
  if (!QzTraceSetLogFile((disk + "/trace.log").c_str())) return 1;
  for (int n = 0; n < 3000; ++n) record("full", n);
  QzTraceFlush();
  std::filesystem::remove(disk + "/filler");
  // Room again: writing works.
  for (int n = 0; n < 20; ++n) record("after", n);
  QzTraceFlush();
  QzTraceFlush();
  std::filesystem::copy_file(disk + "/trace.log", folder + "/trace.log");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <scenario> <folder>\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  const std::string folder = argv[2];
  if (scenario == "return-from-main") return returnFromMain(folder);
  if (scenario == "exit-from-thread") return exitFromAnotherThread(folder);
  if (scenario == "segv") return failureSignal(folder, SIGSEGV);
  if (scenario == "abort") return failureSignal(folder, SIGABRT);
  if (scenario == "forks") return forks(folder);
  if (scenario == "resets") return resetsUnderLoad(folder);
  if (scenario == "pipe") return pipeReaderLeaves();
  if (scenario == "fifo") return stalledFifo(folder);
  if (scenario == "folder") return folderRemovedAndMadeAgain(folder);
  if (scenario == "disk-full") return diskFull(folder);
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 2;
}
