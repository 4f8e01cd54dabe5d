// The system-log sink against a real rsyslogd: a daemon of the test's own, in the foreground, with
// its own configuration and socket in a temporary folder (never /dev/log), parses each datagram
// as RFC 5424, splits the structured data with mmpstrucdata and writes one JSON line per message.
// The test traces through the library and reads those lines back.
#include "platform/SystemLogTesting.h"

#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::ordered_json;
using ::testing::MatchesRegex;

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";
const std::string kClock = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}";
constexpr const char* kSdId = "tamsel@32473";

// Polls `ready` every 20 ms for at most 10 s.
bool waitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 500; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

int run(const std::vector<const char*>& command) {
  std::vector<char*> argv;
  for (const char* word : command) argv.push_back(const_cast<char*>(word));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Installs Debian's rsyslog when it is missing and this is root; empty when rsyslogd is there.
std::string ensureRsyslogd() {
  if (access(kRsyslogd, X_OK) == 0) return {};
  if (geteuid() != 0) return "rsyslog is not installed and installing it needs root (apt-get install rsyslog)";
  setenv("DEBIAN_FRONTEND", "noninteractive", 1);
  run({"apt-get", "install", "-y", "-qq", "--no-install-recommends", "rsyslog"});
  if (access(kRsyslogd, X_OK) == 0) return {};
  return "rsyslog cannot be installed here (apt-get install rsyslog failed)";
}

// One JSON object per message: the parsed header, the structured data as sent and as parsed into
// pairs, and MSG.
std::string configuration(const std::string& folder) {
  return R"(global(workDirectory=")" + folder + R"(" maxMessageSize="64k")
module(load="imuxsock" SysSock.Use="off")
module(load="mmpstrucdata")
template(name="peer" type="list") {
  constant(value="{\"app\":\"") property(name="app-name" format="json")
  constant(value="\",\"procid\":\"") property(name="procid" format="json")
  constant(value="\",\"msgid\":\"") property(name="msgid" format="json")
  constant(value="\",\"hostname\":\"") property(name="hostname" format="json")
  constant(value="\",\"severity\":") property(name="syslogseverity")
  constant(value=",\"facility\":") property(name="syslogfacility")
  constant(value=",\"seconds\":") property(name="timereported" dateFormat="unixtimestamp")
  constant(value=",\"subseconds\":\"") property(name="timereported" dateFormat="subseconds")
  constant(value="\",\"sd\":\"") property(name="structured-data" format="json")
  constant(value="\",\"msg\":\"") property(name="msg" format="json")
  constant(value="\",\"pairs\":") property(name="$!rfc5424-sd")
  constant(value="}\n")
}
ruleset(name="peer" parser=["rsyslog.rfc5424"]) {
  action(type="mmpstrucdata" sd_name.lowercase="off")
  action(type="omfile" file=")" + folder + R"(/messages.json" template="peer")
}
input(type="imuxsock" Socket=")" + folder + R"(/log.sock" UseSpecialParser="off" ParseHostname="on"
      IgnoreTimestamp="off" RateLimit.Interval="0" Ruleset="peer")
)";
}

class RsyslogDaemon {
 public:
  explicit RsyslogDaemon(std::string folder) : folder_(std::move(folder)) {
    std::ofstream(folder_ + "/rsyslog.conf") << configuration(folder_);
  }
  ~RsyslogDaemon() { stop(); }

  std::string socketPath() const { return folder_ + "/log.sock"; }

  // Starts it in the foreground and waits until its socket takes connections. It gets SIGTERM
  // when this process ends, however it ends.
  bool start() {
    const std::string config = folder_ + "/rsyslog.conf";
    const std::string pidFile = folder_ + "/rsyslogd.pid";
    const std::string log = folder_ + "/rsyslogd.out";
    const char* argv[] = {kRsyslogd, "-n", "-f", config.c_str(), "-i", pidFile.c_str(), nullptr};
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execv(kRsyslogd, const_cast<char* const*>(argv));
      _exit(127);
    }
    if (pid_ < 0) return false;
    return waitFor([this] { return accepts(); });
  }

  // Stops it by its own process id and waits for it to end.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  std::string output() const {
    std::ifstream in(folder_ + "/rsyslogd.out");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The messages written so far, parsed; a line that is not JSON fails the test.
  std::vector<ordered_json> messages() const {
    std::vector<ordered_json> parsed;
    std::ifstream in(folder_ + "/messages.json");
    for (std::string line; std::getline(in, line);) {
      ordered_json message = ordered_json::parse(line, nullptr, false);
      if (message.is_discarded()) {
        ADD_FAILURE() << "rsyslog wrote a line that is not JSON: " << line;
        continue;
      }
      parsed.push_back(std::move(message));
    }
    return parsed;
  }

 private:
  bool accepts() const {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  std::string folder_;
  pid_t pid_ = -1;
};

// The structured data of a message as rsyslog parsed it: the keys in the order they came.
std::vector<std::string> keysOf(const ordered_json& message) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : message["pairs"][kSdId].items()) keys.push_back(key);
  return keys;
}

std::string pair(const ordered_json& message, const char* key) {
  const ordered_json& pairs = message["pairs"][kSdId];
  return pairs.contains(key) ? pairs[key].get<std::string>() : "(absent)";
}

// One daemon and one client for the whole process (the trace opens its client once), stopped and
// removed when the process exits.
struct Peer {
  std::string skipReason;
  std::string folder;
  RsyslogDaemon* daemon = nullptr;
  bool started = false;
};
Peer* peerInstance();

Peer* makePeer() {
  auto* peer = new Peer;
  peer->skipReason = ensureRsyslogd();
  if (!peer->skipReason.empty()) return peer;
  peer->folder = (std::filesystem::temp_directory_path() / "tamsel-rsyslog-XXXXXX").string();
  if (mkdtemp(peer->folder.data()) == nullptr) {
    peer->skipReason = "mkdtemp failed";
    return peer;
  }
  peer->daemon = new RsyslogDaemon(peer->folder);
  peer->started = peer->daemon->start();
  std::atexit([] {
    Peer& done = *peerInstance();
    done.daemon->stop();
    std::error_code ignored;
    std::filesystem::remove_all(done.folder, ignored);
  });
  // Before the one client of the process is opened: it must never reach /dev/log.
  tamsel::testing::setSystemLogSocketPath(peer->daemon->socketPath());
  tamsel::testing::setSystemLogReconnectInterval(std::chrono::milliseconds(0));
  QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
  QzTraceSetUseBrolt(true);
  return peer;
}

Peer* peerInstance() {
  static Peer* peer = makePeer();
  return peer;
}

class RsyslogPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    Peer& peer = *peerInstance();
    if (!peer.skipReason.empty()) GTEST_SKIP() << peer.skipReason;
    daemon_ = peer.daemon;
    ASSERT_TRUE(peer.started) << "rsyslogd did not start; its output:\n" << daemon_->output();
    QzTraceFlush();
    seenBefore_ = daemon_->messages().size();
  }

  // The messages of one facility (a lower-cased module) written since the test began, once at
  // least `count` have arrived.
  std::vector<ordered_json> messagesOf(const std::string& facility, std::size_t count) const {
    QzTraceFlush();
    std::vector<ordered_json> found;
    waitFor([&] {
      found.clear();
      std::vector<ordered_json> messages = daemon_->messages();
      for (std::size_t i = seenBefore_; i < messages.size(); ++i) {
        if (pair(messages[i], "Facility") == facility) found.push_back(std::move(messages[i]));
      }
      return found.size() >= count;
    });
    EXPECT_EQ(found.size(), count) << "rsyslogd's output:\n" << daemon_->output();
    return found;
  }

  RsyslogDaemon* daemon_ = nullptr;
  std::size_t seenBefore_ = 0;
};

// The header fields every message carries, checked against its own pairs.
void expectHeader(const ordered_json& message) {
  const std::string app = message["app"].get<std::string>();
  EXPECT_TRUE(app == "org.drevin.TamselTrace" || app == program_invocation_short_name) << app;
  EXPECT_EQ(message["procid"], std::to_string(getpid()));
  EXPECT_EQ(message["msgid"], "-");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(message["hostname"], host);
  EXPECT_EQ(message["facility"], 1);
  EXPECT_EQ(std::to_string(message["severity"].get<int>()), pair(message, "Level"));
  EXPECT_EQ(std::to_string(message["seconds"].get<long long>()), pair(message, "Time"));
  EXPECT_EQ(message["subseconds"], pair(message, "TimeNanoSec").substr(0, 6));
  EXPECT_EQ(message["msg"], pair(message, "Message"));
}

TEST_F(RsyslogPeer, EveryRecordArrivesWithItsKeysAndValuesInOrder) {
  QzTracePrint_(3, "PeerNet", "Conn", 12, "link \"lost\" at C:\\path\\ [%d] ]", 5);
  QzTracePrint_(6, "PeerNet", nullptr, 13, "no file");
  const float gain = 0.5f;
  QzTraceVariable_(7, "PeerAudio", "Gain", 20, "gain", "float", &gain, sizeof gain);
  QzTraceCheckpoint_("PeerCall", "Call", 30, "connected [%s]", "ok");

  const std::vector<ordered_json> prints = messagesOf("peernet", 2);
  ASSERT_EQ(prints.size(), 2u);
  const std::vector<std::string> printKeys = {"Level", "Time", "TimeNanoSec", "Facility", "SenderInstance", "Message"};
  std::vector<std::string> withFile = printKeys;
  withFile.insert(withFile.end(), {"Line", "File"});
  EXPECT_EQ(keysOf(prints[0]), withFile);
  EXPECT_EQ(pair(prints[0], "Level"), "3");
  EXPECT_THAT(pair(prints[0], "Time"), MatchesRegex("[0-9]+"));
  EXPECT_THAT(pair(prints[0], "TimeNanoSec"), MatchesRegex("[0-9]{6}000"));
  EXPECT_EQ(pair(prints[0], "SenderInstance"), "org.drevin.TamselTrace");
  const std::string text = "link \"lost\" at C:\\path\\ [5] ]";
  EXPECT_EQ(pair(prints[0], "Message").substr(15), " [PeerNet]: " + text);
  EXPECT_THAT(pair(prints[0], "Message"), MatchesRegex(kClock + " .*"));
  EXPECT_EQ(pair(prints[0], "Line"), "12");
  EXPECT_EQ(pair(prints[0], "File"), "Conn");
  // As sent: each quote, backslash and closing bracket of the value behind a backslash.
  EXPECT_THAT(prints[0]["sd"].get<std::string>(),
              ::testing::HasSubstr(" [PeerNet\\]: link \\\"lost\\\" at C:\\\\path\\\\ [5\\] \\]\" Line=\"12\""));
  expectHeader(prints[0]);

  EXPECT_EQ(keysOf(prints[1]), printKeys);
  EXPECT_EQ(pair(prints[1], "Level"), "5");
  EXPECT_EQ(pair(prints[1], "Message").substr(15), " [PeerNet]: no file");
  expectHeader(prints[1]);

  const std::vector<ordered_json> variables = messagesOf("peeraudio", 1);
  ASSERT_EQ(variables.size(), 1u);
  EXPECT_EQ(keysOf(variables[0]),
            (std::vector<std::string>{"Level", "Time", "TimeNanoSec", "Facility", "SenderInstance", "Message", "Line",
                                      "File", "QzTraceVariableType", "QzTraceVariableName", "QzTraceVariableValue"}));
  EXPECT_EQ(pair(variables[0], "Level"), "6");
  EXPECT_EQ(pair(variables[0], "Message").substr(15), " peeraudio.gain=(float)0.500000");
  EXPECT_EQ(pair(variables[0], "Line"), "20");
  EXPECT_EQ(pair(variables[0], "File"), "Gain");
  EXPECT_EQ(pair(variables[0], "QzTraceVariableType"), "float");
  EXPECT_EQ(pair(variables[0], "QzTraceVariableName"), "gain");
  EXPECT_EQ(pair(variables[0], "QzTraceVariableValue"), "0.500000");
  expectHeader(variables[0]);

  const std::vector<ordered_json> checkpoints = messagesOf("peercall", 1);
  ASSERT_EQ(checkpoints.size(), 1u);
  EXPECT_EQ(keysOf(checkpoints[0]),
            (std::vector<std::string>{"Level", "Time", "TimeNanoSec", "SenderInstance", "Facility", "Message",
                                      "QzTraceCheckpoint", "Line", "File"}));
  EXPECT_EQ(pair(checkpoints[0], "Level"), "6");
  EXPECT_EQ(pair(checkpoints[0], "Message").substr(15), " PeerCall: [CHECKPOINT] connected [ok]");
  EXPECT_EQ(pair(checkpoints[0], "QzTraceCheckpoint"), "connected [ok]");
  EXPECT_EQ(pair(checkpoints[0], "Line"), "30");
  EXPECT_EQ(pair(checkpoints[0], "File"), "Call");
  expectHeader(checkpoints[0]);
}

TEST_F(RsyslogPeer, DaemonStoppedWhileTracingLosesThoseRecordsAndLaterOnesArrive) {
  QzTracePrint_(3, "PeerRestart", "Restart", 1, "before the stop");
  ASSERT_EQ(messagesOf("peerrestart", 1).size(), 1u);

  daemon_->stop();
  for (int i = 0; i < 50; ++i) QzTracePrint_(3, "PeerRestart", "Restart", 2, "while stopped %d", i);
  QzTraceFlush();  // returns: the trace queue is not held up by the missing daemon

  ASSERT_TRUE(daemon_->start()) << "rsyslogd did not start again; its output:\n" << daemon_->output();
  QzTracePrint_(3, "PeerRestart", "Restart", 3, "after the restart");
  const std::vector<ordered_json> arrived = messagesOf("peerrestart", 2);
  ASSERT_EQ(arrived.size(), 2u);
  EXPECT_EQ(pair(arrived[0], "Message").substr(15), " [PeerRestart]: before the stop");
  EXPECT_EQ(pair(arrived[1], "Message").substr(15), " [PeerRestart]: after the restart");
}

}  // namespace
