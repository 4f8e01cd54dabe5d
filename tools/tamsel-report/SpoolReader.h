// Reading a reporting-service spool: its session files (one per session, "<key>.active" while the
// session lives, "<key>.jsonl" once finished), each a sequence of spool lines.
//
// Every function reports a file it cannot use with a message naming it and goes on with the
// others; none throws.
#ifndef TAMSEL_REPORT_SPOOLREADER_H
#define TAMSEL_REPORT_SPOOLREADER_H

#include "SpoolLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::report {

struct SessionSummary {
  std::string path;
  std::string key;        // "halvane.session.key": the file's name without its suffix
  std::string sessionId;  // "session.id": the call's identifier
  std::string program;    // "service.name"
  int64_t clientType = -1;
  int64_t pid = 0;
  bool finished = false;  // a ".jsonl" file: the session was released
  uint64_t startUnixNano = 0;  // the first message's time
  uint64_t endUnixNano = 0;    // the last message's time
  uint64_t messages = 0;       // from the sequence numbers of the first and the last message
};

struct SpoolSession {
  SessionSummary summary;
  PropertyDictionaryRef resource;
  std::vector<SpoolRecord> records;  // in the file's order
};

// "<path>: <what is wrong>".
struct SpoolProblem {
  std::string path;
  std::string message;
};

// The session files a list of paths names: a folder's ".active" and ".jsonl" files, sorted by
// name (that is by age), and each file named as it is.
std::vector<std::string> sessionFiles(const std::vector<std::string>& paths, std::vector<SpoolProblem>& problems);

// The summary from the file's first and last lines only: cheap for a spool of many sessions.
std::optional<SessionSummary> summarizeSession(const std::string& path, std::string& error);
// The summaries of many files, in their order, read on a few threads; the files it cannot use
// become problems.
std::vector<SessionSummary> summarizeSessions(const std::vector<std::string>& files, std::vector<SpoolProblem>& problems);
// Every line of the file.
std::optional<SpoolSession> readSession(const std::string& path, std::string& error);

}  // namespace tamsel::report

#endif
