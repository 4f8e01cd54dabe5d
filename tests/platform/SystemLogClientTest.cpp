// The system-log client on a real datagram socket of the test's own: what each message becomes,
// the filter, the standard-error mirror, a receiver that goes away and comes back, a full
// receiver, and messages longer than the socket takes.
#include "platform/StandardErrorCapture.h"
#include "platform/SystemLog.h"
#include "platform/SystemLogTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::platform {
namespace {

using ::testing::MatchesRegex;

constexpr int kReceiveWaitMs = 5000;  // an upper bound; a datagram already sent is there at once

// A bound datagram socket at a path, as a system log service has.
class Receiver {
 public:
  explicit Receiver(std::string path) : path_(std::move(path)) { bind(); }
  ~Receiver() { close(); }

  void bind() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "bind " << path_ << ": " << std::strerror(errno);
    }
  }
  // As a stopped service does: the socket closes and its file goes.
  void close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

  // The next datagram, waiting at most kReceiveWaitMs for it; none when nothing came.
  std::optional<std::string> receive(int waitMs = kReceiveWaitMs) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, waitMs) <= 0) return std::nullopt;
    const ssize_t length = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (length < 0) return std::nullopt;
    std::string datagram(static_cast<std::size_t>(length), '\0');
    const ssize_t size = ::recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (size < 0) return std::nullopt;
    datagram.resize(static_cast<std::size_t>(size));
    return datagram;
  }
  // What is queued now, without waiting.
  std::optional<std::string> receiveQueued() { return receive(0); }

 private:
  std::string path_;
  int fd_ = -1;
};


std::string hostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

SystemLogMessage messageAt(const char* level, const char* text) {
  SystemLogMessage message;
  if (level != nullptr) message.set("Level", level);
  message.set("Message", text);
  return message;
}

class SystemLogClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / "tamsel-syslog-XXXXXX";
    std::string name = folder_.string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name;
    path_ = (folder_ / "log.sock").string();
    testing::setSystemLogSocketPath(path_);
    receiver_ = std::make_unique<Receiver>(path_);
  }
  void TearDown() override {
    receiver_.reset();
    testing::setSystemLogSocketPath("");
    testing::setSystemLogReconnectInterval(std::chrono::seconds(1));
    std::filesystem::remove_all(folder_);
  }

  std::unique_ptr<SystemLogClient> open(const char* sender = "sender", uint32_t mask = 0xFFu, int extraFd = -1) {
    std::unique_ptr<SystemLogClient> client = systemLogOpen(sender, "org.drevin.TamselTrace", mask, extraFd);
    EXPECT_NE(client, nullptr);
    return client;
  }

  std::filesystem::path folder_;
  std::string path_;
  std::unique_ptr<Receiver> receiver_;
};

TEST_F(SystemLogClientTest, SendsEachMessageAsOneRfc5424Datagram) {
  std::unique_ptr<SystemLogClient> client = open();
  SystemLogMessage message;
  message.set("Level", "3");
  message.set("Time", "1704164645");
  message.set("TimeNanoSec", "000006000");
  message.set("Facility", "net");
  message.set("Message", "09:05:07.000042 [Net]: link \"lost\" \\ ]");
  message.set("File", "Conn");
  client->send(message);
  EXPECT_EQ(receiver_->receive(),
            "<11>1 2024-01-02T03:04:05.000006Z " + hostName() + " sender " + std::to_string(getpid()) +
                " - [tamsel@32473 Level=\"3\" Time=\"1704164645\" TimeNanoSec=\"000006000\" Facility=\"net\" "
                "Message=\"09:05:07.000042 [Net\\]: link \\\"lost\\\" \\\\ \\]\" File=\"Conn\"] "
                "09:05:07.000042 [Net]: link \"lost\" \\ ]");
}

TEST_F(SystemLogClientTest, WithoutSenderTheProgramNameIsTheAppName) {
  std::unique_ptr<SystemLogClient> client = open(nullptr);
  client->send(messageAt("6", "hello"));
  const std::optional<std::string> datagram = receiver_->receive();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_THAT(*datagram, ::testing::HasSubstr(" " + hostName() + " " + program_invocation_short_name + " "));
}

TEST_F(SystemLogClientTest, WithoutTimeOrLevelTheTimeOfSendingAndNoticeAreUsed) {
  std::unique_ptr<SystemLogClient> client = open();
  SystemLogMessage message;
  message.set("Message", "no time");
  client->send(message);
  const std::optional<std::string> datagram = receiver_->receive();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_THAT(*datagram, MatchesRegex("<13>1 [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z .* "
                                      "\\[tamsel@32473 Message=\"no time\"\\] no time"));
}

TEST_F(SystemLogClientTest, OpeningFailsWithNoServiceListening) {
  receiver_->close();
  EXPECT_EQ(systemLogOpen("sender", "facility", 0xFFu, -1), nullptr);
  testing::setSystemLogSocketPath((folder_ / std::string(200, 'p')).string());  // longer than a socket address
  EXPECT_EQ(systemLogOpen("sender", "facility", 0xFFu, -1), nullptr);
}

struct FilterCase {
  uint32_t mask;
  const char* level;  // null: no "Level" pair
  bool delivered;
};

class SystemLogFilter : public SystemLogClientTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(SystemLogFilter, BitNLetsSeverityNThrough) {
  std::unique_ptr<SystemLogClient> client = open("sender", GetParam().mask);
  client->send(messageAt(GetParam().level, "probe"));
  client->setFilterMask(0xFFu);
  client->send(messageAt("0", "marker"));
  const std::optional<std::string> first = receiver_->receive();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->ends_with("] probe"), GetParam().delivered) << *first;
}

INSTANTIATE_TEST_SUITE_P(Table, SystemLogFilter,
                         ::testing::Values(FilterCase{0x08u, "3", true}, FilterCase{0x08u, "4", false},
                                           FilterCase{0xFFu, "7", true}, FilterCase{0x7Fu, "7", false},
                                           FilterCase{0x01u, "0", true}, FilterCase{0xFFFFFF00u, "0", false},
                                           FilterCase{0x00u, "5", false},
                                           // No valid level: notice.
                                           FilterCase{0x20u, nullptr, true}, FilterCase{0x20u, "9", true},
                                           FilterCase{0x20u, "10", true}, FilterCase{0xDFu, nullptr, false}));

TEST_F(SystemLogClientTest, StandardErrorMirrorWritesEachMessageAsALine) {
  tamsel::testing::StandardErrorCapture standardError;
  std::unique_ptr<SystemLogClient> client = open("sender", 0x7Fu);
  client->send(messageAt("3", "before"));
  EXPECT_EQ(standardError.take(), "");
  client->setStandardErrorMirror(true);
  client->send(messageAt("3", "one \"quoted\""));
  client->send(messageAt("7", "filtered out"));
  SystemLogMessage noText;
  noText.set("Level", "3");
  client->send(noText);
  EXPECT_EQ(standardError.take(), "one \"quoted\"\n\n");
  client->setStandardErrorMirror(false);
  client->send(messageAt("3", "after"));
  EXPECT_EQ(standardError.take(), "");
  // The socket got every message the filter let through.
  for (const char* text : {"] before", "] one \"quoted\"", "[tamsel@32473 Level=\"3\"]", "] after"}) {
    const std::optional<std::string> datagram = receiver_->receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_TRUE(datagram->ends_with(text)) << *datagram;
  }
}

TEST_F(SystemLogClientTest, ExtraDescriptorGetsTheLineAndStandardErrorIsWrittenOnce) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  std::unique_ptr<SystemLogClient> toPipe = open("sender", 0xFFu, ends[1]);
  toPipe->send(messageAt("3", "to the pipe"));
  EXPECT_EQ(tamsel::testing::StandardErrorCapture::drain(ends[0]), "to the pipe\n");
  ::close(ends[0]);
  ::close(ends[1]);

  tamsel::testing::StandardErrorCapture standardError;
  std::unique_ptr<SystemLogClient> toTwo = open("sender", 0xFFu, 2);
  toTwo->send(messageAt("3", "extra only"));
  toTwo->setStandardErrorMirror(true);
  toTwo->send(messageAt("3", "both"));
  EXPECT_EQ(standardError.take(), "extra only\nboth\n");
}

TEST_F(SystemLogClientTest, ServiceRestartedBetweenTwoSendsLosesNothing) {
  std::unique_ptr<SystemLogClient> client = open();
  client->send(messageAt("3", "first"));
  ASSERT_TRUE(receiver_->receive().has_value());
  receiver_->close();
  receiver_->bind();
  client->send(messageAt("3", "second"));
  const std::optional<std::string> datagram = receiver_->receiveQueued();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_TRUE(datagram->ends_with("] second"));
}

TEST_F(SystemLogClientTest, MessagesWhileTheServiceIsGoneAreLostAndLaterOnesArrive) {
  testing::setSystemLogReconnectInterval(std::chrono::milliseconds(0));
  std::unique_ptr<SystemLogClient> client = open();
  receiver_->close();
  for (int i = 0; i < 3; ++i) client->send(messageAt("3", "lost"));
  receiver_->bind();
  client->send(messageAt("3", "back"));
  const std::optional<std::string> datagram = receiver_->receiveQueued();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_TRUE(datagram->ends_with("] back")) << *datagram;
  EXPECT_FALSE(receiver_->receiveQueued().has_value());
}

TEST_F(SystemLogClientTest, ConnectionAttemptsAreRateLimited) {
  testing::setSystemLogReconnectInterval(std::chrono::hours(1));
  std::unique_ptr<SystemLogClient> client = open();
  receiver_->close();
  client->send(messageAt("3", "refused, one attempt made"));
  receiver_->bind();
  client->send(messageAt("3", "no attempt within the interval"));
  EXPECT_FALSE(receiver_->receiveQueued().has_value());
  testing::setSystemLogReconnectInterval(std::chrono::milliseconds(0));
  client->send(messageAt("3", "attempt due"));
  const std::optional<std::string> datagram = receiver_->receiveQueued();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_TRUE(datagram->ends_with("] attempt due")) << *datagram;
}

TEST_F(SystemLogClientTest, FullReceiverDropsInsteadOfBlocking) {
  std::unique_ptr<SystemLogClient> client = open();
  constexpr int kSent = 200;
  for (int i = 0; i < kSent; ++i) client->send(messageAt("3", "burst"));
  int queued = 0;
  while (receiver_->receiveQueued()) ++queued;
  EXPECT_GT(queued, 0);
  EXPECT_LT(queued, kSent);
  client->send(messageAt("3", "room again"));
  const std::optional<std::string> datagram = receiver_->receiveQueued();
  ASSERT_TRUE(datagram.has_value());
  EXPECT_TRUE(datagram->ends_with("] room again"));
}

bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out.push_back(value[i]);
  }
  return out;
}

TEST_F(SystemLogClientTest, MessageLongerThanTheSocketTakesIsCutAtCharacterBoundaries) {
  std::string text;
  while (text.size() < (1u << 20)) text += "\xC3\xA9\xE2\x82\xAC\"x]\\";  // more than a default send buffer
  std::unique_ptr<SystemLogClient> client = open();
  for (int round = 0; round < 2; ++round) {  // the second uses the size the first found
    SystemLogMessage message = messageAt("3", text.c_str());
    message.set("File", "Conn");
    client->send(message);
    const std::optional<std::string> datagram = receiver_->receive();
    ASSERT_TRUE(datagram.has_value()) << "round " << round;
    EXPECT_LT(datagram->size(), text.size());
    EXPECT_GT(datagram->size(), 64u * 1024) << "cut far more than needed";

    const std::size_t valueStart = datagram->find("Message=\"") + 9;
    const std::size_t valueEnd = datagram->find("\" File=\"Conn\"] ");
    ASSERT_NE(valueEnd, std::string::npos);
    const std::string value = unescaped(std::string_view(*datagram).substr(valueStart, valueEnd - valueStart));
    const std::string_view msg = std::string_view(*datagram).substr(valueEnd + 15);
    for (std::string_view piece : {std::string_view(value), msg}) {
      EXPECT_TRUE(isUtf8(piece));
      EXPECT_TRUE(std::string_view(text).starts_with(piece));
    }
    EXPECT_EQ(value, msg);
  }
  client->send(messageAt("3", "small"));
  const std::optional<std::string> small = receiver_->receive();
  ASSERT_TRUE(small.has_value());
  EXPECT_TRUE(small->ends_with("[tamsel@32473 Level=\"3\" Message=\"small\"] small"));
}

TEST_F(SystemLogClientTest, ConcurrentSendsStayWholeDatagrams) {
  testing::setSystemLogReconnectInterval(std::chrono::milliseconds(0));
  std::unique_ptr<SystemLogClient> client = open();
  std::atomic<bool> done{false};
  std::vector<std::string> received;
  std::thread reader([&] {
    while (!done.load()) {
      if (std::optional<std::string> datagram = receiver_->receive(10)) received.push_back(std::move(*datagram));
    }
    while (std::optional<std::string> datagram = receiver_->receiveQueued()) received.push_back(std::move(*datagram));
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&client, t] {
      for (int i = 0; i < 25; ++i) {
        client->send(messageAt("3", ("thread " + std::to_string(t) + " message " + std::to_string(i)).c_str()));
        client->setFilterMask(0xFFu);
        client->setStandardErrorMirror(false);
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  done.store(true);
  reader.join();
  EXPECT_FALSE(received.empty());
  EXPECT_LE(received.size(), 100u);
  for (const std::string& datagram : received) {
    EXPECT_THAT(datagram, MatchesRegex(".* - \\[tamsel@32473 Level=\"3\" Message=\"thread [0-3] message [0-9]+\"\\] "
                                       "thread [0-3] message [0-9]+"));
  }
}

}  // namespace
}  // namespace tamsel::platform
