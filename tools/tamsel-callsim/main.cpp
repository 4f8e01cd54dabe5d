// tamsel-callsim: shows what the trace writes, then runs simulated video calls through the
// reporting agent on the reference reporting service and prints what reached its spool.
#include "CallSimulation.h"
#include "DemoService.h"
#include "SessionText.h"
#include "SpoolReader.h"
#include "TraceDemo.h"
#include "ToolExit.h"

#include <getopt.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using tamsel::tools::kExitFailed;
using tamsel::tools::kExitOk;
constexpr const char* kTool = "tamsel-callsim";

constexpr const char* kUsage =
    "usage: tamsel-callsim [--trace-only | --call-only] [--keep] [--dir FOLDER]\n"
    "                      [--length SECONDS] [--seed N] [--calls N] [--spool FOLDER] [--endpoint URL]\n"
    "\n"
    "Shows what the trace writes (records on standard error, the one the level filters out, the\n"
    "same records in a CSV and a JSON file), then runs a video call through the reporting agent\n"
    "(client type 7) on the reference reporting service, libHalvane.so.1: connecting, connection\n"
    "establishment, video properties, tiers, timings, thermal state, real-time statistics from a\n"
    "periodic task on the service's log timer, degraded video, a handover to LTE, duplication,\n"
    "disconnection and the call end. The service's clock runs 100 times fast, so a six-minute call\n"
    "takes about four seconds. It then reads the service's spool back and prints the call's\n"
    "timeline and the segment and call reports the agent's aggregator sent.\n"
    "\n"
    "Everything goes into a new private folder in $TMPDIR (else /tmp): the service's settings, its\n"
    "spool and the trace files. It is removed at the end unless --keep is given.\n"
    "\n"
    "  --trace-only      the trace part only\n"
    "  --call-only       the call part only\n"
    "  --keep            keep the private folder\n"
    "  --dir FOLDER      write the trace files into FOLDER, which must exist, and keep them\n"
    "  --length SECONDS  length of each call, 60 to 86400 (default 360), in whole statistics periods\n"
    "  --seed N          seed of the statistics (default 7); call i of --calls uses N + i\n"
    "  --calls N         run N calls at once, 1 to 10000 (default 1); the first is printed in full\n"
    "  --spool FOLDER    the service's spool folder (kept); default: in the private folder\n"
    "  --endpoint URL    also upload the records to this OTLP/HTTP receiver (http:// or https://)\n"
    "  -h, --help        this text\n";

struct Options {
  bool trace = true;
  bool call = true;
  bool keep = false;
  std::string dir;
  std::string spool;
  std::string endpoint;
  tamsel::callsim::CallSimulationOptions simulation;
};

int usageError(const std::string& message) { return tamsel::tools::usageError(kTool, message); }

// A new folder only this user can enter, under the temporary directory.
std::string makePrivateFolder() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string like = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tamsel-callsim-XXXXXX";
  std::string pattern = like;
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "tamsel-callsim: cannot create a folder like %s: %s\n", like.c_str(), std::strerror(errno));
    return std::string();
  }
  return pattern;
}

bool parseNumber(const char* text, uint32_t low, uint32_t high, uint32_t& value) {
  const char* end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, value);
  return error == std::errc() && last == end && value >= low && value <= high;
}

int runTrace(const Options& options, const std::string& folder) {
  const std::string traceFolder = options.dir.empty() ? folder : options.dir;
  const bool ok = tamsel::callsim::runTraceDemo(traceFolder, std::cout);
  if (ok && (options.keep || !options.dir.empty())) {
    std::cout << "\nRead them back, merged in time order: tamsel-log " << traceFolder << "/callsim-trace.csv "
              << traceFolder << "/callsim-trace.json\n";
  }
  return ok ? kExitOk : kExitFailed;
}

void endWithPrivateFolder(const std::string& folder, const Options& options) {
  if (options.keep) {
    std::cout << "\nKept: " << folder << "\n";
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::cout << "\n" << folder << " is removed now: run with --keep to keep "
            << (options.call && options.spool.empty() ? "the spool and " : "") << "the files it held.\n";
}

long peakMemoryKiB() {
  rusage usage{};
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

int runCalls(const Options& options, const std::string& spool) {
  using namespace tamsel;
  const callsim::CallSimulationResult run = callsim::simulateVideoCalls(options.simulation);
  if (!run.failure.empty()) return tools::failure(kTool, run.failure);
  const auto sessions = callsim::awaitFinishedSessions(spool, ::getpid(), run.callsCreated);
  if (!sessions.error.empty()) return tools::failure(kTool, sessions.error);

  std::cout << "Simulated video call " << options.simulation.firstCallID << " (client type 7), seed "
            << options.simulation.seed << ": " << run.callSeconds / 60 << " min " << run.callSeconds % 60
            << " s of call time, a statistics message every " << run.statisticsPeriod
            << " s, on a service clock 100 times fast.\n"
            << "What reached the service, read back from its spool:\n\n";
  if (sessions.first) report::printSession(*sessions.first, std::cout);
  if (sessions.missing > 0)
    std::cout << (sessions.first ? "\n" : "") << sessions.missing << " of the " << run.callsCreated
              << " sessions are no longer in the spool: uploaded to the endpoint and acknowledged, or dropped "
                 "under the spool's size cap.\n";

  if (run.callsCreated > 1) {
    std::cout << "\n" << run.callsCreated << " calls at once: " << sessions.messages << " messages in the spool in "
              << run.wallSeconds << " s (" << static_cast<uint64_t>(static_cast<double>(sessions.messages) / run.wallSeconds)
              << " messages/s), " << run.peakThreads << " threads while they ran, peak memory "
              << peakMemoryKiB() / 1024 << " MiB.\n";
  }
  const uint32_t kept = run.callsCreated - sessions.missing;
  std::cout << "\nThe spool: " << spool << " (" << kept << " session file" << (kept == 1 ? "" : "s")
            << " of this run, OTLP JSON lines)\n";
  if (sessions.first && (options.keep || !options.spool.empty()))
    std::cout << "Read it back: tamsel-report list " << spool << "; tamsel-report show "
              << sessions.first->summary.key << " " << spool << "\n";
  return kExitOk;
}

int run(int argc, char** argv) {
  static const option kLong[] = {
      {"trace-only", no_argument, nullptr, 't'}, {"call-only", no_argument, nullptr, 'c'},
      {"keep", no_argument, nullptr, 'k'},       {"dir", required_argument, nullptr, 'd'},
      {"length", required_argument, nullptr, 'l'}, {"seed", required_argument, nullptr, 's'},
      {"calls", required_argument, nullptr, 'n'}, {"spool", required_argument, nullptr, 'p'},
      {"endpoint", required_argument, nullptr, 'e'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  Options options;
  auto& simulation = options.simulation;
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":h", kLong, nullptr)) != -1) {
    switch (c) {
      case 't': options.call = false; break;
      case 'c': options.trace = false; break;
      case 'k': options.keep = true; break;
      case 'd': options.dir = optarg; break;
      case 'l':
        if (!parseNumber(optarg, 60, 86400, simulation.callSeconds))
          return usageError(std::string("--length wants seconds from 60 to 86400, not ") + optarg);
        break;
      case 's':
        if (!parseNumber(optarg, 0, UINT32_MAX, simulation.seed))
          return usageError(std::string("--seed wants a number from 0 to 4294967295, not ") + optarg);
        break;
      case 'n':
        if (!parseNumber(optarg, 1, 10000, simulation.calls))
          return usageError(std::string("--calls wants a number from 1 to 10000, not ") + optarg);
        break;
      case 'p': options.spool = optarg; break;
      case 'e': options.endpoint = optarg; break;
      case 'h': std::fputs(kUsage, stdout); return kExitOk;
      case ':': return usageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default: return usageError(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return usageError(std::string("no arguments are taken: ") + argv[optind]);
  if (!options.trace && !options.call) return usageError("--trace-only and --call-only exclude each other");
  if (!options.endpoint.empty() && options.endpoint.rfind("http://", 0) != 0 &&
      options.endpoint.rfind("https://", 0) != 0)
    return usageError("--endpoint wants an http:// or https:// URL, not " + options.endpoint);

  // The private folder holds the service's settings and default spool, and the trace files unless
  // --dir names their place.
  const bool needFolder = options.call || options.dir.empty();
  const std::string folder = needFolder ? makePrivateFolder() : std::string();
  if (needFolder && folder.empty()) return kExitFailed;
  int status = kExitOk;
  std::string spool;
  if (options.call) {
    // Before any other use of the library: the service reads its settings from here.
    spool = options.spool.empty() ? folder + "/spool" : std::filesystem::absolute(options.spool).lexically_normal().string();
    if (const std::string error = tamsel::callsim::configureDemoService(folder, spool, options.endpoint); !error.empty())
      status = tamsel::tools::failure(kTool, error);
  }
  if (status == kExitOk && options.trace) {
    status = runTrace(options, folder);
    if (status == kExitOk && options.call) std::cout << "\n";
  }
  if (status == kExitOk && options.call) status = runCalls(options, spool);

  if (needFolder) endWithPrivateFolder(folder, options);
  std::cout.flush();
  if (!std::cout) return tamsel::tools::failure(kTool, "cannot write the output");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return tamsel::tools::runGuarded(kTool, [&] { return run(argc, argv); });
}
