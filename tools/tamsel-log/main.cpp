// tamsel-log: reads the trace's CSV and JSON streams back, filters them and shows them as
// aligned columns, CSV or one JSON object per line; follows a file through its rotations.
#include "FileFollower.h"
#include "RecordFilter.h"
#include "RecordMerger.h"
#include "RecordOutput.h"
#include "RecordStream.h"
#include "ToolExit.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tamsel::log;

using tamsel::tools::kExitFailed;
using tamsel::tools::kExitOk;
constexpr const char* kTool = "tamsel-log";

constexpr const char* kUsage =
    "usage: tamsel-log [options] [file...]\n"
    "\n"
    "Reads trace streams as the trace writes them (CSV or JSON lines, told apart line by line),\n"
    "from the files given, merged in time order, or from standard input.\n"
    "\n"
    "  -l, --level LEVEL    records of LEVEL or more severe: NONE ALERT CRITICAL ERROR ASSERT\n"
    "                       WARNING NOTICE INFO DEBUG ALL, any case, or a number; a checkpoint\n"
    "                       counts as INFO\n"
    "  -m, --module GLOB    records whose module matches GLOB (*, ?, [...]), case ignored; repeat\n"
    "                       for more modules\n"
    "      --since TIME     records at or after TIME of day (HH:MM[:SS[.uuuuuu]], local time)\n"
    "      --until TIME     records at or before TIME; before --since: the range spans midnight\n"
    "  -t, --text TEXT      records whose message contains TEXT\n"
    "  -f, --follow         one file: its records, then new ones as they are written, on through\n"
    "                       the trace's recreation of the file after a deletion or rotation; waits\n"
    "                       for a file that does not exist yet (Ctrl-C ends)\n"
    "      --columns        aligned columns (the default)\n"
    "      --csv            CSV with a header line\n"
    "      --json           one JSON object per line: kind, time, [seconds, microseconds], level,\n"
    "                       module, message, [variable, file, line]; broken lines as kind broken\n"
    "      --color WHEN     colours in columns: auto (on a terminal, the default), always, never\n"
    "  -h, --help           this text\n"
    "\n"
    "A line that is no record is shown as a broken line. Exit status 0, 1 when a file cannot be\n"
    "read or the output cannot be written, 2 for a mistake in the options.\n";

int usageError(const std::string& message) { return tamsel::tools::usageError(kTool, message); }

struct Options {
  FilterOptions filter;
  OutputOptions output;
  bool follow = false;
  std::vector<std::string> files;
};

// Values from 256 up lie above the character codes, so they cannot collide with the letters of the
// short options in the switch below.
enum LongOnly { kSince = 256, kUntil, kColumns, kCsv, kJson, kColor };

// nullopt after a mistake (already reported) or --help (exit code in `exit`).
std::optional<Options> parseOptions(int argc, char** argv, int& exit) {
  static const option kLong[] = {{"level", required_argument, nullptr, 'l'},
                                 {"module", required_argument, nullptr, 'm'},
                                 {"since", required_argument, nullptr, kSince},
                                 {"until", required_argument, nullptr, kUntil},
                                 {"text", required_argument, nullptr, 't'},
                                 {"follow", no_argument, nullptr, 'f'},
                                 {"columns", no_argument, nullptr, kColumns},
                                 {"csv", no_argument, nullptr, kCsv},
                                 {"json", no_argument, nullptr, kJson},
                                 {"color", required_argument, nullptr, kColor},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  Options options;
  std::string colour = "auto";
  // getopt_long prints nothing itself, so mistakes are reported through usageError alone. The
  // colon that opens the option string makes a missing value come back as ':' and not as '?',
  // which lets the two mistakes have different messages.
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":l:m:t:fh", kLong, nullptr)) != -1) {
    // optarg is null for an option without a value, and a std::string must not be built from null.
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'l':
        options.filter.level = levelOfArgument(value);
        if (!options.filter.level) {
          exit = usageError("\"" + value + "\" names no level (NONE ... ALL, any case, or a number)");
          return std::nullopt;
        }
        break;
      // Patterns add up over repeated options, while a repeated level, time, text or format
      // replaces the one before.
      case 'm': options.filter.modules.push_back(value); break;
      case kSince:
      case kUntil: {
        // Both limits are parsed alike and told apart by c afterwards. --since 23:00 gives
        // 82800000000 and --until 01:00 gives 3600000000; the lower end value makes the range span
        // midnight.
        const auto time = parseTimeOfDay(value);
        if (!time) {
          exit = usageError("\"" + value + "\" is no time of day (HH:MM, HH:MM:SS or HH:MM:SS.uuuuuu)");
          return std::nullopt;
        }
        (c == kSince ? options.filter.sinceOfDay : options.filter.untilOfDay) = time;
        break;
      }
      case 't': options.filter.text = value; break;
      case 'f': options.follow = true; break;
      case kColumns: options.output.format = OutputFormat::kColumns; break;
      case kCsv: options.output.format = OutputFormat::kCsv; break;
      case kJson: options.output.format = OutputFormat::kJson; break;
      case kColor:
        if (value != "auto" && value != "always" && value != "never") {
          exit = usageError("--color takes auto, always or never, not \"" + value + "\"");
          return std::nullopt;
        }
        // Kept as a word until all options are read; only then is auto resolved against the
        // terminal.
        colour = value;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        exit = kExitOk;
        return std::nullopt;
      // The value can be missing only at the end of the arguments, so the option just consumed is
      // the one before optind.
      case ':':
        exit = usageError(std::string("option ") + argv[optind - 1] + " needs a value");
        return std::nullopt;
      default:
        exit = usageError(std::string("unknown option ") + argv[optind - 1]);
        return std::nullopt;
    }
  }
  // getopt_long leaves optind at the first operand. With glibc, files given between options have
  // been moved behind them by now.
  for (int i = optind; i < argc; ++i) options.files.emplace_back(argv[i]);
  // Checked after the loop, when the files are known. No file at all is refused too, so follow()
  // can rely on files[0] and standard input is not followed by default.
  if (options.follow && options.files.size() != 1) {
    exit = usageError("--follow follows one file");
    return std::nullopt;
  }
  // auto looks at standard output alone: piped into another program, the columns carry no escape
  // sequences. The CSV and JSON layouts ignore this setting.
  options.output.colour = colour == "always" || (colour == "auto" && isatty(STDOUT_FILENO) == 1);
  // With a single input the source would be the same in each record, so it is named only from two
  // files on.
  options.output.showSource = options.files.size() > 1;
  return options;
}

struct Counts {
  uint64_t broken = 0;
};

// Shared by the merged and the followed reading. Broken records are counted after the filter, so
// the total matches what was written.
void show(const TraceRecord& record, const RecordFilter& filter, RecordOutput& output, Counts& counts) {
  if (!filter.accepts(record)) return;
  if (record.kind == RecordKind::kBroken) ++counts.broken;
  output.write(record);
}

// Loops until the output fails; otherwise only a signal such as Ctrl-C ends it. The return value
// is therefore always a failure.
int follow(const Options& options, const RecordFilter& filter, RecordOutput& output, Counts& counts) {
  FileFollower follower(options.files[0]);
  bool waitingSaid = false;
  while (true) {
    const bool open = follower.poll([&](const TraceRecord& record) { show(record, filter, output, counts); });
    // Said at most once in a run, so a file that stays away does not fill standard error with ten
    // lines a second.
    if (!open && !waitingSaid) {
      std::fprintf(stderr, "tamsel-log: waiting for %s to exist\n", options.files[0].c_str());
      waitingSaid = true;
    }
    // Flushed in each round, since a few new records would otherwise sit in the buffer until it
    // reached 64 KiB. A failure here, such as a full disk, ends the program.
    if (!output.flush()) return kExitFailed;
    // The pause keeps the loop from using a whole processor while nothing is written; a new record
    // can appear about a tenth of a second late.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int run(int argc, char** argv) {
  int exit = kExitOk;
  std::optional<Options> options = parseOptions(argc, argv, exit);
  // exit already holds the right status: success after --help, the usage error's code after a
  // mistake.
  if (!options) return exit;
  const RecordFilter filter(options->filter);
  RecordOutput output(stdout, options->output);
  Counts counts;
  // Branches off before any file is opened here, because the follower gets the name and must cope
  // with a file that does not exist yet.
  if (options->follow) return follow(*options, filter, output, counts);

  RecordMerger merger;
  std::vector<int> descriptors;
  // No files means standard input, expressed as "-" so that the loop below handles both cases.
  if (options->files.empty()) options->files.emplace_back("-");
  for (const std::string& file : options->files) {
    const int fd = file == "-" ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // Opening a directory for reading succeeds and only read() fails. RecordStream takes a read
    // error for the end of the input, so without this check a directory would look like an empty
    // file.
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
      ::close(fd);
      // Set after close(), which may change errno, so the message names the directory as the
      // cause.
      errno = EISDIR;
      return tamsel::tools::failure(kTool, "cannot read " + file + ": " + std::strerror(errno));
    }
    // All inputs are opened before the first record is shown, so one missing file ends the run
    // without partial output.
    if (fd < 0) return tamsel::tools::failure(kTool, "cannot read " + file + ": " + std::strerror(errno));
    // Only a hint for the kernel's read-ahead. It fails on a pipe, which does no harm, so the
    // result is not checked.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    descriptors.push_back(fd);
    // add() reads the first record at once. The stream does not own the descriptor, which has to
    // stay open until the merge is finished.
    merger.add(std::make_unique<RecordStream>(fd, file == "-" ? "(standard input)" : file));
  }
  while (const TraceRecord* record = merger.next()) show(*record, filter, output, counts);
  // Closed only now that the merger has read every stream to its end; standard input was not
  // opened here and is left alone.
  for (const int fd : descriptors) {
    if (fd != STDIN_FILENO) ::close(fd);
  }
  // Writes the rest of the buffer and also brings up a failure from an earlier block, before the
  // exit status can become success.
  if (!output.flush()) return tamsel::tools::failure(kTool, std::string("cannot write the output: ") + std::strerror(errno));
  if (counts.broken > 0) {
    // Goes to standard error, so CSV or JSON on standard output stays parseable. Broken lines do
    // not change the exit status.
    std::fprintf(stderr, "tamsel-log: %llu broken line%s shown as such\n",
                 static_cast<unsigned long long>(counts.broken), counts.broken == 1 ? "" : "s");
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return tamsel::tools::runGuarded(kTool, [&] { return run(argc, argv); });
}
