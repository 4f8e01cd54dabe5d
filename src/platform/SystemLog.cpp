#include "platform/SystemLog.h"
#include "common/FileDescriptor.h"
#include "common/TestSeam.h"
#include "platform/CapturedList.h"

#include "platform/ProcessFacts.h"
#include "platform/Rfc5424.h"
#include "platform/SystemLogSocket.h"
#include "platform/SystemLogTesting.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <mutex>
#include <optional>

namespace tamsel::platform {
namespace {

constexpr int kStandardError = 2;

TestSeam<bool, false> gCapturing;
TestSeam<bool, false> gOpenFails;


struct SocketPath {
  std::mutex mutex;
  std::string path = kSystemLogDefaultSocket;
};
SocketPath& socketPath() {
  static SocketPath* path = new SocketPath;
  return *path;
}

const std::string* valueOf(const SystemLogMessage& message, std::string_view key) noexcept {
  for (const SystemLogMessage::Pair& pair : message.pairs()) {
    if (pair.first == key) return &pair.second;
  }
  return nullptr;
}

uint32_t severityOf(const SystemLogMessage& message) noexcept {
  const std::string* level = valueOf(message, "Level");
  if (level != nullptr && level->size() == 1 && (*level)[0] >= '0' && (*level)[0] <= '7') {
    return static_cast<uint32_t>((*level)[0] - '0');
  }
  return rfc5424::kSeverityNotice;
}

template <typename Number>
std::optional<Number> numberOf(const std::string* text) noexcept {
  if (text == nullptr) return std::nullopt;
  Number value{};
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The record's own time where it carries one, else now.
rfc5424::Timestamp timestampOf(const SystemLogMessage& message) noexcept {
  const std::optional<int64_t> seconds = numberOf<int64_t>(valueOf(message, "Time"));
  if (seconds) {
    const std::optional<uint64_t> nanoseconds = numberOf<uint64_t>(valueOf(message, "TimeNanoSec"));
    return {*seconds, nanoseconds && *nanoseconds < 1000000000u ? static_cast<int32_t>(*nanoseconds / 1000) : 0};
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec / 1000)};
}

class Client final : public SystemLogClient {
 public:
  Client(std::string sender, uint32_t filterMask, int extraFd, std::unique_ptr<SystemLogSocket> socket)
      : sender_(std::move(sender)),
        appName_(sender_.empty() ? programName() : sender_),
        hostName_(hostName()),
        extraFd_(extraFd),
        filterMask_(filterMask),
        socket_(std::move(socket)) {}

  void send(const SystemLogMessage& message) noexcept override {
    const uint32_t severity = severityOf(message);
    if (((filterMask_.load(std::memory_order_relaxed) >> severity) & 1u) == 0) return;
    try {
      capture(message);
      std::lock_guard lock(mutex_);
      mirror(message);
      if (socket_) socket_->send(rfc5424Of(message, severity));
    } catch (...) {
      // No memory for this message: it is lost.
    }
  }

  void setFilterMask(uint32_t mask) noexcept override { filterMask_.store(mask, std::memory_order_relaxed); }

  void setStandardErrorMirror(bool on) noexcept override { mirrorToStandardError_.store(on, std::memory_order_relaxed); }

 private:
  void capture(const SystemLogMessage& message) const {
    if (!gCapturing.load()) return;
    testing::SystemLogSent sent{sender_, message.pairs()};
    capturedList<testing::SystemLogSent>().add(std::move(sent));
  }

  void mirror(const SystemLogMessage& message) const {
    const bool toStandardError = mirrorToStandardError_.load(std::memory_order_relaxed);
    if (extraFd_ < 0 && !toStandardError) return;
    const std::string* text = valueOf(message, "Message");
    std::string line = text != nullptr ? *text : std::string();
    line.push_back('\n');
    if (extraFd_ >= 0) writeAll(extraFd_, line);
    if (toStandardError && extraFd_ != kStandardError) writeAll(kStandardError, line);
  }

  rfc5424::Message rfc5424Of(const SystemLogMessage& message, uint32_t severity) {
    procId_ = std::to_string(processId());  // read at each send: a forked child has its own
    rfc5424::Message out;
    out.header.facility = rfc5424::kFacilityUser;
    out.header.severity = severity;
    out.header.timestamp = timestampOf(message);
    out.header.hostname = hostName_;
    out.header.appName = appName_;
    out.header.procId = procId_;
    out.sdId = kSystemLogSdId;
    out.params = message.pairs();
    if (const std::string* text = valueOf(message, "Message")) out.text = *text;
    return out;
  }

  const std::string sender_;
  const std::string appName_;
  const std::string hostName_;
  const int extraFd_;
  std::atomic<uint32_t> filterMask_;
  std::atomic<bool> mirrorToStandardError_{false};
  std::mutex mutex_;  // guards what follows
  std::string procId_;
  std::unique_ptr<SystemLogSocket> socket_;  // null for a client opened while capturing
};

}  // namespace

void SystemLogMessage::set(std::string_view key, std::string_view value) { pairs_.emplace_back(key, value); }

SystemLogClient::~SystemLogClient() = default;

std::unique_ptr<SystemLogClient> systemLogOpen(const char* sender, const char* facility, uint32_t filterMask,
                                               int extraFd) noexcept {
  if (gOpenFails.load()) return nullptr;
  try {
    const std::string senderText = sender != nullptr ? sender : "";
    std::unique_ptr<SystemLogSocket> socket;
    if (gCapturing.load()) {
      testing::SystemLogOpening opening{senderText, facility != nullptr ? facility : "", filterMask, extraFd};
      capturedList<testing::SystemLogOpening>().add(std::move(opening));
    } else {
      std::string path;
      {
        std::lock_guard lock(socketPath().mutex);
        path = socketPath().path;
      }
      socket = SystemLogSocket::connect(std::move(path));
      if (!socket) return nullptr;
    }
    return std::make_unique<Client>(senderText, filterMask, extraFd, std::move(socket));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace tamsel::platform

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setSystemLogCapture(bool capturing) {
  if (capturing) {
    platform::capturedList<SystemLogOpening>().clear();
    platform::capturedList<SystemLogSent>().clear();
  }
  platform::gCapturing.store(capturing);
}

std::vector<SystemLogOpening> takeSystemLogOpenings() {
  return platform::capturedList<SystemLogOpening>().take();
}

std::vector<SystemLogSent> takeSystemLogSent() {
  return platform::capturedList<SystemLogSent>().take();
}

void setSystemLogOpenFails(bool fails) { platform::gOpenFails.store(fails); }

void setSystemLogSocketPath(const std::string& path) {
  platform::SocketPath& socketPath = platform::socketPath();
  std::lock_guard lock(socketPath.mutex);
  socketPath.path = path.empty() ? platform::kSystemLogDefaultSocket : path;
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
