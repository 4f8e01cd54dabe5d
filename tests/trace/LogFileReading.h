// What the log-file tests read: a temporary folder of their own, a file's bytes, and the JSON
// records of a stream (one object per line, each followed by ", ").
#ifndef TAMSEL_TESTS_TRACE_LOGFILEREADING_H
#define TAMSEL_TESTS_TRACE_LOGFILEREADING_H

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tamsel::testing {

// A new folder under `parent` (the temporary directory by default), removed with its contents.
class TempDirectory {
 public:
  explicit TempDirectory(const std::string& parent = std::filesystem::temp_directory_path().string()) {
    std::string pattern = parent + "/tamsel-logfile-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed under " << parent;
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line is an object followed by ", "; a line that is not fails the test.
inline std::vector<nlohmann::json> jsonRecordsOf(const std::string& text) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : linesOf(text)) {
    const std::string suffix = ", ";
    EXPECT_TRUE(line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        << line;
    records.push_back(nlohmann::json::parse(line.substr(0, line.size() - suffix.size())));
  }
  return records;
}

// The messages of the records of one module.
inline std::vector<std::string> messagesOf(const std::string& text, const std::string& module) {
  std::vector<std::string> messages;
  for (const nlohmann::json& record : jsonRecordsOf(text)) {
    if (record["module"] == module) messages.push_back(record["msg"].get<std::string>());
  }
  return messages;
}

}  // namespace tamsel::testing

#endif
