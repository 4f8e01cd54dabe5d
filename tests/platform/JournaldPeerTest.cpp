// The unified log against a real systemd-journald, run by journald-fixture.sh inside a user and
// mount namespace of its own: the emitter writes through the library, journalctl reads back.
#include "platform/JournalPeer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tamsel::testing {
namespace {

using nlohmann::json;

constexpr int kNoNamespaceHere = 77;

struct PeerRun {
  bool skipped = false;
  std::string output;         // journalctl's lines, as read
  std::vector<json> entries;  // the emitter's entries without the end marker, in journal order
};

std::string emitterIdentifier() { return std::filesystem::path(TAMSEL_JOURNAL_EMITTER).filename().string(); }

// Runs the emitter in `mode` under a journald of its own and reads back what it wrote.
PeerRun runEmitter(const char* mode) {
  PeerRun run;
  std::string folder = (std::filesystem::temp_directory_path() / "tamsel-journald-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return run;
  }
  const std::string outputFile = folder + "/journal.json";
  const std::string identifier = emitterIdentifier();
  const char* argv[] = {"bash",       TAMSEL_JOURNALD_FIXTURE, outputFile.c_str(), identifier.c_str(),
                        TAMSEL_PEER_END_MARKER, TAMSEL_JOURNAL_EMITTER, mode, nullptr};
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
      waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << TAMSEL_JOURNALD_FIXTURE;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespaceHere) {
    run.skipped = true;
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "journald fixture failed, status " << status << " (its messages are above)";
  } else {
    std::ifstream in(outputFile);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      json entry = json::parse(line, nullptr, false);
      if (entry.is_discarded()) {
        ADD_FAILURE() << "journalctl wrote a line that is not JSON: " << line;
        continue;
      }
      if (entry.value("MESSAGE", "") != TAMSEL_PEER_END_MARKER) run.entries.push_back(std::move(entry));
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return run;
}

// A field's text; "(absent)" when the entry has no such field.
std::string field(const json& entry, const char* name) {
  const auto it = entry.find(name);
  if (it == entry.end()) return "(absent)";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

#define SKIP_WITHOUT_NAMESPACE(run) \
  if ((run).skipped) GTEST_SKIP() << "no user and mount namespace can be made here, so no private journald"

TEST(JournaldPeer, UnifiedLogEntriesReachTheJournalWithTheirFields) {
  const PeerRun run = runEmitter("unified-log");
  SKIP_WITHOUT_NAMESPACE(run);
  ASSERT_FALSE(::testing::Test::HasFailure());

  const struct {
    const char* message;
    const char* priority;
    const char* subsystem;
    const char* category;
    const char* activity;
  } expected[] = {
      {"default entry 42 <private>", "5", kPeerSubsystem, kPeerCategory, "(absent)"},
      {"error entry 2.50 <private>", "3", kPeerSubsystem, kPeerCategory, "(absent)"},
      {"debug entry 7", "7", kPeerSubsystem, kPeerCategory, "(absent)"},
      {"default handle entry", "5", "(absent)", "(absent)", "(absent)"},
      {"two\nlines", "5", kPeerSubsystem, kPeerCategory, "(absent)"},
      {"entry in activity", "5", kPeerSubsystem, kPeerCategory, "peer-activity"},
      {"with private data: visible-value", "5", kPeerSubsystem, kPeerCategory, "(absent)"},
  };
  ASSERT_EQ(run.entries.size(), std::size(expected)) << run.output;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const json& entry = run.entries[i];
    EXPECT_EQ(field(entry, "MESSAGE"), expected[i].message) << i;
    EXPECT_EQ(field(entry, "PRIORITY"), expected[i].priority) << i;
    EXPECT_EQ(field(entry, "SUBSYSTEM"), expected[i].subsystem) << i;
    EXPECT_EQ(field(entry, "CATEGORY"), expected[i].category) << i;
    EXPECT_EQ(field(entry, "ACTIVITY"), expected[i].activity) << i;
    EXPECT_EQ(field(entry, "SYSLOG_IDENTIFIER"), emitterIdentifier()) << i;
  }
  // The string arguments written while private data was off never reached the journal.
  EXPECT_EQ(run.output.find(kPeerSecret), std::string::npos);
}

TEST(JournaldPeer, TraceDiagnosticsCarryTheirPrefixPriorityAndFields) {
  const PeerRun run = runEmitter("trace-diagnostics");
  SKIP_WITHOUT_NAMESPACE(run);
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::vector<json> diagnostics;
  for (const json& entry : run.entries) {
    if (field(entry, "MESSAGE").rfind("[TamselTrace][", 0) == 0) diagnostics.push_back(entry);
  }
  const struct {
    const char* message;
    const char* priority;
  } expected[] = {
      {"[TamselTrace][DEBUG] ENV: <private>=\"<private>\"", "7"},
      {"[TamselTrace][NOTICE] gQzTraceErrorLogLevel initialized to <private> (8)", "5"},
      {"[TamselTrace][NOTICE] ErrorLogLevel=<private> ProductType=<private> BuildVersion=<private> "
       "OrlanServices=<private>",
       "5"},
      {"[TamselTrace][INFO] ErrorLogLevel for module \"<private>\" set to <private>.", "5"},
      {"[TamselTrace][ERROR] Unable to open the file \"<private>\" (<private>) for write.", "3"},
      {"[TamselTrace][ERROR] Log file \"<private>\" not opened: <private>.", "3"},
  };
  ASSERT_EQ(diagnostics.size(), std::size(expected)) << run.output;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(field(diagnostics[i], "MESSAGE"), expected[i].message) << i;
    EXPECT_EQ(field(diagnostics[i], "PRIORITY"), expected[i].priority) << i;
    EXPECT_EQ(field(diagnostics[i], "SUBSYSTEM"), "org.drevin.conference") << i;
    EXPECT_EQ(field(diagnostics[i], "CATEGORY"), "TamselTrace") << i;
  }
  EXPECT_EQ(field(diagnostics[0], "ACTIVITY"), "(absent)");
  EXPECT_EQ(field(diagnostics[1], "ACTIVITY"), "logging-started");
}

}  // namespace
}  // namespace tamsel::testing
