// tamsel-report: reads the reporting service's spool back: the sessions it holds, and one
// session's timeline with its segment and call reports, as text, JSON or an HTML page.
#include "SessionHtml.h"
#include "SessionJson.h"
#include "SessionText.h"
#include "SessionTimeline.h"
#include "SpoolReader.h"
#include "ToolExit.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace tamsel;
using tools::kExitFailed;
using tools::kExitOk;
constexpr const char* kTool = "tamsel-report";

// Printed by run for -h. The options, commands and exit statuses named here are handled in run and
// the functions it calls, so a change there needs one here.
constexpr const char* kUsage =
    "usage: tamsel-report list [--json] SPOOL...\n"
    "       tamsel-report show [--json] SESSION [SPOOL...]\n"
    "       tamsel-report html SESSION [SPOOL...] -o FILE\n"
    "\n"
    "Reads the reporting service's spool: folders of session files (*.active while a session\n"
    "lives, *.jsonl once finished) or the files themselves.\n"
    "\n"
    "  list   one line per session: its name, call, program, client type, start, length (from its\n"
    "         first to its last message), messages and state\n"
    "  show   one session: its timeline, then each segment report (category 70) and the call\n"
    "         report (category 71) with every key explained and every histogram drawn\n"
    "  html   the same as one self-contained HTML page (no script, no network): the timeline and\n"
    "         the reports as tables, each histogram as an SVG bar chart\n"
    "\n"
    "SESSION is a session's name (the file name without its suffix, as list shows it), its call\n"
    "identifier when only one session has it, or the path of its file.\n"
    "\n"
    "  --json        JSON instead of text (list: an array; show: one object)\n"
    "  -o, --output FILE   where html writes the page\n"
    "  -h, --help    this text\n"
    "\n"
    "A file that cannot be read or is no spool file is named on standard error with the reason,\n"
    "and the exit status is then 1 (2 for a mistake in the arguments).\n";

int usageError(const std::string& message) { return tools::usageError(kTool, message); }

// Paths and messages can carry text from a spool file, such as a session id, so both are cleaned
// before they reach the terminal.
void complain(const std::string& path, const std::string& message) {
  std::fprintf(stderr, "%s: %s: %s\n", kTool, report::withoutControls(path).c_str(),
               report::withoutControls(message).c_str());
}

// Prints the sessions that could be read even when others could not; any problem still makes the
// exit status a failure.
int list(const std::vector<std::string>& paths, bool json) {
  std::vector<report::SpoolProblem> problems;
  const auto files = report::sessionFiles(paths, problems);
  for (const auto& problem : problems) complain(problem.path, problem.message);
  // summarizeSessions appends to the same list. Remembering its length here keeps the problems
  // already printed from being printed again.
  const std::size_t unusable = problems.size();
  const auto sessions = report::summarizeSessions(files, problems);
  for (std::size_t i = unusable; i < problems.size(); ++i) complain(problems[i].path, problems[i].message);
  const bool failed = !problems.empty();
  // JSON is written even without a session, so that a program reading the output still gets a
  // document; the text form prints nothing then.
  if (json) {
    std::cout << report::sessionListJson(sessions);
  } else if (!sessions.empty()) {
    report::printSessionList(sessions, std::cout);
  }
  return failed ? kExitFailed : kExitOk;
}

// An error while looking at the path counts as no file.
bool isFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The file of SESSION: a path, or the one session of the spool with that name or call.
std::string findSession(const std::string& session, const std::vector<std::string>& paths) {
  // Without a spool to search, the argument can only be a path.
  if (paths.empty()) {
    if (isFile(session)) return session;
    complain(session, "no such session file; name the spool folder after the session");
    return {};
  }
  std::vector<report::SpoolProblem> problems;
  std::vector<std::string> byName, byCall;
  for (const std::string& file : report::sessionFiles(paths, problems)) {
    const std::string name = std::filesystem::path(file).stem().string();
    // stem drops the last suffix, so "abc.jsonl" answers to "abc". A match by name needs no
    // reading of the file.
    if (name == session || file == session) {
      byName.push_back(file);
      continue;
    }
    std::string error;
    // The error is dropped on purpose: the file is only a candidate here, and one that cannot be
    // summarized cannot be matched by its call.
    if (auto summary = report::summarizeSession(file, error); summary && summary->sessionId == session)
      byCall.push_back(file);
  }
  // A name wins over a call identifier. If both "abc.active" and "abc.jsonl" are in one folder,
  // the sorted order puts the active file first and that one is taken.
  if (!byName.empty()) return byName.front();
  if (byCall.size() == 1) return byCall.front();
  // Problems with the paths are told only when the search fails, since they may explain why; a
  // session that was found is shown without them.
  for (const auto& problem : problems) complain(problem.path, problem.message);
  if (byCall.empty()) {
    complain(session, "no session of that name or call in the spool");
  } else {
    std::string names;
    // A call may belong to several sessions. Their names are listed because a name is what the
    // user can pass instead.
    for (const auto& file : byCall) names += "\n  " + std::filesystem::path(file).stem().string();
    complain(session, std::to_string(byCall.size()) + " sessions have this call; name one:" + names);
  }
  return {};
}

// Joins the search and the full read. Either failure has been printed by the time nullopt is
// returned, so show and html only set the exit status.
std::optional<report::SpoolSession> loadSession(const std::string& session, const std::vector<std::string>& paths) {
  const std::string file = findSession(session, paths);
  if (file.empty()) return std::nullopt;
  std::string error;
  auto read = report::readSession(file, error);
  if (!read) complain(file, error);
  return read;
}

int show(const std::string& session, const std::vector<std::string>& paths, bool json) {
  const auto read = loadSession(session, paths);
  if (!read) return kExitFailed;
  if (json) {
    std::cout << report::sessionJson(*read);
  } else {
    report::printSession(*read, std::cout);
  }
  return kExitOk;
}

int html(const std::string& session, const std::vector<std::string>& paths, const std::string& output) {
  const auto read = loadSession(session, paths);
  if (!read) return kExitFailed;
  // The session is read and the page built before the output is opened. As opening truncates, a
  // session that cannot be read leaves an existing file as it was.
  const std::string page = report::sessionHtml(*read);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (out) out << page;
  // Closing writes out what is still buffered and sets the fail state if that does not work, so
  // the stream is tested after it and not before. A file that failed to open ends in the same
  // test.
  out.close();
  if (!out) return tools::failure(kTool, "cannot write " + output + ": " + std::strerror(errno));
  std::cout << "Wrote " << output << " (" << page.size() << " bytes): open it in a browser.\n";
  return kExitOk;
}

// Reads the options first, then the command and its operands, and refuses an option the command
// does not use instead of ignoring it.
int run(int argc, char** argv) {
  // 'j' is only the code returned for --json; it is not in the short option string, so -j is an
  // unknown option.
  static const option kLong[] = {{"json", no_argument, nullptr, 'j'},
                                 {"output", required_argument, nullptr, 'o'},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  bool json = false;
  std::string output;
  // Stops getopt from printing its own messages; the cases below report through usageError.
  opterr = 0;
  int c = 0;
  // The leading colon makes a missing value come back as ':' instead of '?', which gives it a
  // message of its own. GNU getopt moves operands behind the options by default, so "html SESSION
  // SPOOL -o FILE" works as the usage text shows it.
  while ((c = getopt_long(argc, argv, ":ho:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'j': json = true; break;
      case 'o': output = optarg; break;
      // Help ends the run at once, before any check of the command.
      case 'h': std::fputs(kUsage, stdout); return kExitOk;
      case ':': return usageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default: return usageError(std::string("unknown option ") + argv[optind - 1]);
    }
  }
  if (optind >= argc) return usageError("no command: list, show or html");
  const std::string command = argv[optind++];
  std::vector<std::string> operands(argv + optind, argv + argc);
  if (command == "list") {
    if (!output.empty()) return usageError("-o belongs to html");
    if (operands.empty()) return usageError("list wants at least one spool folder or file");
    return list(operands, json);
  }
  if (command != "show" && command != "html") return usageError("unknown command " + command + ": list, show or html");
  if (operands.empty()) return usageError(command + " wants a SESSION");
  // The first operand is the session, and what is left after the erase are the spool paths; none
  // left makes findSession treat the session as a file.
  const std::string session = operands.front();
  operands.erase(operands.begin());
  if (command == "show") {
    if (!output.empty()) return usageError("-o belongs to html");
    return show(session, operands, json);
  }
  if (json) return usageError("--json belongs to list and show");
  if (output.empty()) return usageError("html wants -o FILE");
  return html(session, operands, output);
}

}  // namespace

// Runs everything inside runGuarded and has the last word on the exit status.
int main(int argc, char** argv) {
  return tamsel::tools::runGuarded(kTool, [&] {
    const int status = run(argc, argv);
    // list, show and html write to std::cout without testing it. Flushing here brings a late
    // failure such as a full disk to light, which would otherwise end with the status of success.
    std::cout.flush();
    if (!std::cout) return tamsel::tools::failure(kTool, "cannot write the output");
    return status;
  });
}
