/*
 * Finds session files and reads them, either whole or only at both ends. sessionFiles turns paths
 * into file names; summarizeSessions spreads these over threads, each calling summarizeSession,
 * which parses the first line through LineReader and the last through lastLine. readSession
 * instead goes through every line and checks that all belong to one session. Both readers open
 * through File and openRegular and parse through parseNumbered, and a failure travels up as
 * nullopt with an error text.
 */
#include "SpoolReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace tamsel::report {
namespace {

constexpr std::string_view kActive = ".active";
constexpr std::string_view kFinished = ".jsonl";

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string systemError(int error) { return std::strerror(error); }

// Owns the descriptor for the life of the object and closes it once, hence no copies. A failed
// open leaves -1, which openRegular turns into a message.
class File {
 public:
  // Non-blocking: opening a FIFO must not wait for a writer (a regular file reads as ever).
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file; a message otherwise.
bool openRegular(File& file, struct stat& status, std::string& error) {
  // errno still comes from the open in File's constructor, so nothing that may change it can go
  // between constructing the File and this call.
  if (file.fd() < 0) {
    error = systemError(errno);
    return false;
  }
  // The check is made on the open descriptor, not on the path, so the file that was checked is the
  // one that is read.
  if (::fstat(file.fd(), &status) != 0) {
    error = systemError(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? "a folder, not a session file" : "not a regular file";
    return false;
  }
  // lastLine relies on this: it looks at the last byte and needs at least one.
  if (status.st_size == 0) {
    error = "the file is empty: no session";
    return false;
  }
  return true;
}

// Reads lines of at most kMaxSpoolLineBytes from a descriptor without holding a longer one.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its end of line; false at the end or on an error (see error()).
  bool next(std::string& line) {
    // Collects a line over as many reads as it takes. With full reads, a line of 100,000 bytes at
    // the start of a file takes 65,536 bytes from the first and 34,464 from the second.
    line.clear();
    while (true) {
      const char* begin = buffer_ + start_;
      const char* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
      const std::size_t take = newline ? static_cast<std::size_t>(newline - begin) : end_ - start_;
      // Tested before the append, so that line never grows past the limit however long the line in
      // the file is.
      if (line.size() + take > kMaxSpoolLineBytes) {
        error_ = "line " + std::to_string(number_ + 1) + " is longer than " + std::to_string(kMaxSpoolLineBytes) +
                 " bytes: no spool line";
        return false;
      }
      line.append(begin, take);
      if (newline) {
        start_ += take + 1;
        ++number_;
        return true;
      }
      // Reached only when the rest of the buffer has gone into line. Resetting both positions also
      // makes the retry after EINTR harmless, since the next pass finds nothing to append.
      start_ = end_ = 0;
      const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
      if (got < 0) {
        if (errno == EINTR) continue;
        error_ = systemError(errno);
        return false;
      }
      if (got == 0) {
        // Bytes without a newline at the end of the file are an error, not a last line. An end
        // right after a newline leaves the error empty, which is how callers tell a normal end.
        if (!line.empty())
          error_ = "line " + std::to_string(number_ + 1) + " is cut off (the file ends inside it)";
        return false;
      }
      end_ = static_cast<std::size_t>(got);
    }
  }
  uint64_t number() const { return number_; }
  const std::string& error() const { return error_; }

 private:
  int fd_;
  char buffer_[64 * 1024];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  uint64_t number_ = 0;
  std::string error_;
};

// A missing attribute and one that is no integer both give the fallback.
int64_t integerAttribute(const PropertyDictionary& resource, const char* key, int64_t otherwise) {
  const PropertyValue* value = resource.find(key);
  return value && value->integerValue() ? *value->integerValue() : otherwise;
}

std::string textAttribute(const PropertyDictionary& resource, const char* key) {
  const PropertyValue* value = resource.find(key);
  return value && value->stringValue() ? *value->stringValue() : std::string();
}

// Fills in what the resource and the path tell. The times and the message count stay 0 until the
// caller sets them from the records.
SessionSummary summaryOf(const std::string& path, const PropertyDictionary& resource) {
  SessionSummary summary;
  summary.path = path;
  summary.key = textAttribute(resource, "halvane.session.key");
  summary.sessionId = sessionIdOf(resource);
  summary.program = textAttribute(resource, "service.name");
  summary.clientType = integerAttribute(resource, "halvane.client.type", -1);
  summary.pid = integerAttribute(resource, "process.pid", 0);
  // The state comes from the file's suffix alone, not from its content.
  summary.finished = endsWith(path, kFinished);
  return summary;
}

std::string lineError(uint64_t number, const std::string& what) { return "line " + std::to_string(number) + ": " + what; }

// Puts the line number before the reason; error is left alone when the line parses.
std::optional<SpoolLine> parseNumbered(const std::string& line, uint64_t number, std::string& error) {
  std::string why;
  auto parsed = parseSpoolLine(line, why);
  if (!parsed) error = lineError(number, why);
  return parsed;
}

// The last line of the file, read from its end in growing windows: a spool line is usually a few
// KiB, the file may be large.
std::optional<std::string> lastLine(int fd, uint64_t size, std::string& error) {
  // The window never exceeds the file or the line limit plus its newline. For a large file it
  // grows from 16 KiB to 64, 256 and 1024 KiB and then to the limit, and each round reads the
  // whole window again.
  const uint64_t limit = std::min<uint64_t>(size, kMaxSpoolLineBytes + 1);
  std::string tail;
  for (uint64_t window = std::min<uint64_t>(limit, 16 * 1024);; window = std::min(limit, window * 4)) {
    tail.resize(window);
    uint64_t done = 0;
    while (done < window) {
      // pread leaves the descriptor's position alone, so a LineReader on the same file is not
      // disturbed. For a file of 100,000 bytes and a window of 16,384, reading starts at 83,616.
      const ssize_t got = ::pread(fd, tail.data() + done, window - done, static_cast<off_t>(size - window + done));
      if (got < 0 && errno == EINTR) continue;
      // No bytes before the window is full means the file is now shorter than the size taken when
      // it was opened.
      if (got <= 0) {
        error = got < 0 ? systemError(errno) : "the file shrank while it was read";
        return std::nullopt;
      }
      done += static_cast<uint64_t>(got);
    }
    if (tail.back() != '\n') {
      error = "the last line is cut off (the file ends inside it)";
      return std::nullopt;
    }
    // The search starts before the final newline, or it would find that one. For "a\nbc\n" it
    // starts at index 3, finds index 1 and returns the two characters "bc".
    const std::size_t start = tail.rfind('\n', tail.size() - 2);
    if (start != std::string::npos) return tail.substr(start + 1, tail.size() - start - 2);
    // The window covers the whole file and holds no earlier newline, so the file is a single line.
    if (window == size) return tail.substr(0, tail.size() - 1);
    if (window == limit) {
      error = "the last line is longer than " + std::to_string(kMaxSpoolLineBytes) + " bytes: no spool line";
      return std::nullopt;
    }
  }
}

}  // namespace

// Folders are not searched below their first level. A file named directly is taken whatever its
// suffix; whether it is a session file shows when it is read.
std::vector<std::string> sessionFiles(const std::vector<std::string>& paths, std::vector<SpoolProblem>& problems) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
      if (!std::filesystem::exists(path, error)) {
        // An error code means the path could not be examined; without one it does not exist.
        problems.push_back({path, error ? error.message() : "no such file or folder"});
        continue;
      }
      files.push_back(path);
      continue;
    }
    std::vector<std::string> inFolder;
    std::filesystem::directory_iterator it(path, error), end;
    if (error) {
      problems.push_back({path, error.message()});
      continue;
    }
    for (; it != end; it.increment(error)) {
      if (error) break;
      const std::string name = it->path().filename().string();
      if (endsWith(name, kActive) || endsWith(name, kFinished)) inFolder.push_back(it->path().string());
    }
    // A failed increment also ends the iteration, so the error has to be looked at again after the
    // loop. The names gathered so far from that folder are then dropped.
    if (error) {
      problems.push_back({path, error.message()});
      continue;
    }
    if (inFolder.empty()) problems.push_back({path, "no session files (*.active, *.jsonl) in this folder"});
    // Folder iteration has no defined order. Only the files of this folder are sorted; the order
    // of the given paths stays.
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return files;
}

std::optional<SessionSummary> summarizeSession(const std::string& path, std::string& error) {
  File file(path);
  struct stat status {};
  if (!openRegular(file, status, error)) return std::nullopt;
  LineReader reader(file.fd());
  std::string line;
  if (!reader.next(line)) {
    error = reader.error().empty() ? "the file holds no line" : reader.error();
    return std::nullopt;
  }
  auto first = parseNumbered(line, 1, error);
  if (!first) return std::nullopt;
  SessionSummary summary = summaryOf(path, *first->resource);
  auto last = lastLine(file.fd(), static_cast<uint64_t>(status.st_size), error);
  if (!last) return std::nullopt;
  // In a file of one line the last line is the first, so it is not parsed twice.
  auto final = *last == line ? first : parseNumbered(*last, 0, error);
  if (!final) {
    error = "the last " + error;
    return std::nullopt;
  }
  // A parsed line holds at least one record, so front and back exist.
  summary.startUnixNano = first->records.front().timeUnixNano;
  summary.endUnixNano = final->records.back().timeUnixNano;
  const uint64_t firstSequence = first->records.front().sequence;
  const uint64_t lastSequence = final->records.back().sequence;
  // Both ends count: sequences 5 to 12 are 8 messages. A last number below the first gives 0
  // instead of wrapping around.
  summary.messages = lastSequence >= firstSequence ? lastSequence - firstSequence + 1 : 0;
  return summary;
}

std::vector<SessionSummary> summarizeSessions(const std::vector<std::string>& files, std::vector<SpoolProblem>& problems) {
  // One slot per file, written only by the thread that drew its index: no lock is needed, and the
  // results keep the order of the files.
  std::vector<std::optional<SessionSummary>> summaries(files.size());
  std::vector<std::string> errors(files.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter hands out each index once, so a thread held up by a slow file does not
    // delay the others.
    for (std::size_t i = next++; i < files.size(); i = next++) summaries[i] = summarizeSession(files[i], errors[i]);
  };
  // Parsing the JSON is the cost; a few threads make 10,000 sessions a fraction of a second.
  const std::size_t threads = std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()), files.size() / 64 + 1});
  std::vector<std::jthread> helpers;
  // Counting from 1 leaves one share for the calling thread, which runs work itself.
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  // Destroying a jthread joins it. The slots must not be read before this, as helpers may still be
  // writing them.
  helpers.clear();
  std::vector<SessionSummary> out;
  out.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (summaries[i]) out.push_back(std::move(*summaries[i]));
    else problems.push_back({files[i], errors[i]});
  }
  return out;
}

std::optional<SpoolSession> readSession(const std::string& path, std::string& error) {
  File file(path);
  struct stat status {};
  if (!openRegular(file, status, error)) return std::nullopt;
  LineReader reader(file.fd());
  SpoolSession session;
  std::string line;
  while (reader.next(line)) {
    auto parsed = parseNumbered(line, reader.number(), error);
    if (!parsed) return std::nullopt;
    // The first line sets the identity that later lines are compared with.
    if (!session.resource) {
      session.resource = parsed->resource;
      session.summary = summaryOf(path, *parsed->resource);
    } else if (sessionIdOf(*parsed->resource) != session.summary.sessionId) {
      error = lineError(reader.number(), "a line of another session (session.id " +
                                             sessionIdOf(*parsed->resource) + ", not " + session.summary.sessionId + ")");
      return std::nullopt;
    }
    for (auto& record : parsed->records) session.records.push_back(std::move(record));
  }
  // next returns false both at the end and on a failure; without this test a cut-off file would
  // pass as a shorter session.
  if (!reader.error().empty()) {
    error = reader.error();
    return std::nullopt;
  }
  if (session.records.empty()) {
    error = "the file holds no line";
    return std::nullopt;
  }
  session.summary.startUnixNano = session.records.front().timeUnixNano;
  session.summary.endUnixNano = session.records.back().timeUnixNano;
  // Counted from the records read, not from sequence numbers as in summarizeSession, so the two
  // differ when the sequence has gaps.
  session.summary.messages = session.records.size();
  return session;
}

}  // namespace tamsel::report
