#include "platform/SystemLogSocket.h"

#include "platform/SystemLogTesting.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tamsel::platform {
namespace {

std::atomic<int64_t> gReconnectIntervalMs{1000};
// Each refusal shortens the next try by an eighth; a bounded number of tries.
constexpr int kMaxTries = 16;

}  // namespace

std::unique_ptr<SystemLogSocket> SystemLogSocket::connect(std::string path) {
  std::unique_ptr<SystemLogSocket> socket(new SystemLogSocket(std::move(path)));
  if (!socket->open()) return nullptr;
  return socket;
}

SystemLogSocket::~SystemLogSocket() { close(); }

bool SystemLogSocket::open() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  int sendBuffer = 0;
  socklen_t length = sizeof sendBuffer;
  sendBuffer_ = getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length) == 0 && sendBuffer > 0
                    ? static_cast<std::size_t>(sendBuffer)
                    : 0;
  fd_ = fd;
  stalled_ = false;
  return true;
}

void SystemLogSocket::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SystemLogSocket::reconnectWhenDue() {
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::milliseconds interval(gReconnectIntervalMs.load(std::memory_order_relaxed));
  if (lastAttempt_ && now - *lastAttempt_ < interval) return false;
  lastAttempt_ = now;
  return open();
}

SystemLogSocket::Outcome SystemLogSocket::sendOnce(std::string_view datagram) noexcept {
  for (;;) {
    const ssize_t sent = ::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return Outcome::kSent;
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
        return Outcome::kFull;
      case EMSGSIZE:
        return Outcome::kTooLong;
      // The receiving socket is closed or gone (the service stopped, or restarted on a new one).
      case ECONNREFUSED:
      case ECONNRESET:
      case ENOTCONN:
      case EPIPE:
      case ENOENT:
      case EDESTADDRREQ:
        return Outcome::kGone;
      default:  // ENOBUFS, ENOMEM: no room in the kernel; nothing to wait for
        return Outcome::kLost;
    }
  }
}

bool SystemLogSocket::waitForRoom() const noexcept {
  pollfd ready{fd_, POLLOUT, 0};
  const int result = ::poll(&ready, 1, static_cast<int>(kFullQueueWait.count()));
  // Interrupted: try once more rather than wait again.
  return result > 0 || (result < 0 && errno == EINTR);
}

std::size_t SystemLogSocket::shorterLimit(std::size_t refusedSize) const noexcept {
  std::size_t limit = refusedSize - refusedSize / 8 - 1;
  // The send buffer bounds a datagram: start below it rather than shrink towards it.
  if (sendBuffer_ != 0 && sendBuffer_ < limit) limit = sendBuffer_;
  return limit;
}

void SystemLogSocket::send(const rfc5424::Message& message) {
  if (fd_ < 0 && !reconnectWhenDue()) return;
  std::optional<std::string> datagram =
      limit_ != 0 ? rfc5424::encodeWithin(message, limit_) : std::optional(rfc5424::encode(message));
  bool reconnected = false;
  bool waited = false;
  for (int tries = 0; datagram && tries < kMaxTries; ++tries) {
    switch (sendOnce(*datagram)) {
      case Outcome::kSent:
        stalled_ = false;
        return;
      case Outcome::kLost:
        return;
      case Outcome::kFull:
        if (stalled_ || waited || !waitForRoom()) {
          stalled_ = true;
          return;
        }
        waited = true;
        break;
      case Outcome::kGone:
        close();
        // One fresh connection for this message: a restarted service gets it.
        if (reconnected || !reconnectWhenDue()) return;
        reconnected = true;
        break;
      case Outcome::kTooLong:
        limit_ = shorterLimit(datagram->size());
        datagram = rfc5424::encodeWithin(message, limit_);
        break;
    }
  }
}

}  // namespace tamsel::platform

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setSystemLogReconnectInterval(std::chrono::milliseconds interval) {
  platform::gReconnectIntervalMs.store(interval.count(), std::memory_order_relaxed);
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
