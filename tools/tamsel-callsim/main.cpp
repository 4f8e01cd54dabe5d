// tamsel-callsim: shows what the trace writes, then runs a simulated video call through the
// library and prints what it reports.
#include "CallSimulation.h"
#include "ReportPrinter.h"
#include "TraceDemo.h"
#include "ToolExit.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using tamsel::tools::kExitFailed;
using tamsel::tools::kExitOk;
// Passed to the shared error helpers, so that their messages name this program.
constexpr const char* kTool = "tamsel-callsim";

constexpr const char* kUsage =
    "usage: tamsel-callsim [--trace-only | --call-only] [--keep | --dir FOLDER]\n"
    "\n"
    "Shows what the trace writes (records on standard error, the one the level filters out, the\n"
    "same records in a CSV and a JSON file), then drives a six-minute video call on simulated time\n"
    "through a KxAggregator and prints each segment report and the call report.\n"
    "\n"
    "  --trace-only    the trace part only\n"
    "  --call-only     the call part only\n"
    "  --keep          keep the trace files: they are written to a new private folder in $TMPDIR\n"
    "                  (else /tmp), which is removed at the end otherwise\n"
    "  --dir FOLDER    write the trace files into FOLDER, which must exist, and keep them\n"
    "  -h, --help      this text\n";

// By default both parts run. Each "only" option switches the other part off, so giving both leaves
// nothing to run, which run() reports as a usage error. An empty dir means that no folder was
// named.
struct Options {
  bool trace = true;
  bool call = true;
  bool keep = false;
  std::string dir;
};

int usageError(const std::string& message) { return tamsel::tools::usageError(kTool, message); }

// A new folder only this user can enter, under the temporary directory.
std::string makePrivateFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts only when it is an absolute path; unset, empty or relative, it gives way to
  // /tmp.
  const std::string like = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tamsel-callsim-XXXXXX";
  // mkdtemp replaces the X's in place, so it works on a copy and the error message can still show
  // the template.
  std::string pattern = like;
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "tamsel-callsim: cannot create a folder like %s: %s\n", like.c_str(), std::strerror(errno));
    // An empty name tells runTrace that there is no folder; errno has already been reported.
    return std::string();
  }
  return pattern;
}

// Runs the trace part in the folder given with --dir or in a new private one. Only a folder made
// here is ever removed, and it is removed after a failed demo too, unless --keep was given.
int runTrace(const Options& options) {
  const std::string folder = options.dir.empty() ? makePrivateFolder() : options.dir;
  if (folder.empty()) return kExitFailed;
  const bool ok = tamsel::callsim::runTraceDemo(folder, std::cout);
  if (options.dir.empty() && !options.keep) {
    // With the error_code overload a failed removal does not throw, and the result still depends
    // on the demo alone.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::cout << "\n" << folder << " is removed now: run with --keep to read the files back with tamsel-log.\n";
  } else if (ok) {
    std::cout << "\nRead them back, merged in time order: tamsel-log " << folder << "/callsim-trace.csv " << folder
              << "/callsim-trace.json\n";
  }
  return ok ? kExitOk : kExitFailed;
}

int run(int argc, char** argv) {
  static const option kLong[] = {{"trace-only", no_argument, nullptr, 't'}, {"call-only", no_argument, nullptr, 'c'},
                                 {"keep", no_argument, nullptr, 'k'},       {"dir", required_argument, nullptr, 'd'},
                                 {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0}};
  Options options;
  // getopt prints nothing itself; the messages come from the switch below.
  opterr = 0;
  int c = 0;
  // The leading colon in ":h" makes a missing value come back as ':' instead of '?', so the two
  // mistakes get different messages.
  while ((c = getopt_long(argc, argv, ":h", kLong, nullptr)) != -1) {
    switch (c) {
      case 't': options.call = false; break;
      case 'c': options.trace = false; break;
      case 'k': options.keep = true; break;
      case 'd': options.dir = optarg; break;
      case 'h': std::fputs(kUsage, stdout); return kExitOk;
      case ':': return usageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default: return usageError(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return usageError(std::string("no arguments are taken: ") + argv[optind]);
  if (!options.trace && !options.call) return usageError("--trace-only and --call-only exclude each other");
  if (options.keep && !options.dir.empty()) return usageError("--keep and --dir exclude each other (--dir keeps)");

  if (options.trace) {
    // A failed trace part ends the run here, before the call part prints.
    if (const int failed = runTrace(options); failed != kExitOk) return failed;
    if (options.call) std::cout << "\n";
  }
  if (options.call) tamsel::callsim::printCallSimulation(tamsel::callsim::simulateVideoCall(), std::cout);
  // Output is buffered, so a full disk or closed pipe may show only on the flush; the stream is
  // tested after it.
  std::cout.flush();
  if (!std::cout) return tamsel::tools::failure(kTool, "cannot write the output");
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return tamsel::tools::runGuarded(kTool, [&] { return run(argc, argv); });
}
