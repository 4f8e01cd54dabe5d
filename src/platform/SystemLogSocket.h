// The datagram socket of the system log service: sends RFC 5424 messages without blocking, cuts
// those the socket refuses as too long, and connects afresh when the service has gone away.
// A receiver whose queue is full gets a short wait for room (kFullQueueWait), so that a burst of
// messages is not lost; once such a wait has run out, messages are dropped without waiting until
// the receiver takes one again, so a stalled service costs one wait, not one per message.
//
// One thread at a time (the client serialises its sends). Only std::bad_alloc escapes.
#ifndef TAMSEL_PLATFORM_SYSTEMLOGSOCKET_H
#define TAMSEL_PLATFORM_SYSTEMLOGSOCKET_H

#include "platform/Rfc5424.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

class SystemLogSocket {
 public:
  static constexpr std::chrono::milliseconds kFullQueueWait{50};

  // A socket connected to `path`; null when the connection fails.
  static std::unique_ptr<SystemLogSocket> connect(std::string path);
  ~SystemLogSocket();
  SystemLogSocket(const SystemLogSocket&) = delete;
  SystemLogSocket& operator=(const SystemLogSocket&) = delete;

  // Sends one datagram. Lost when the receiver's queue is full, when the service has gone and
  // cannot be reached again yet, or when even its header does not fit.
  void send(const rfc5424::Message& message);

 private:
  enum class Outcome { kSent, kFull, kTooLong, kGone, kLost };

  explicit SystemLogSocket(std::string path) : path_(std::move(path)) {}
  bool open();
  void close() noexcept;
  // Connects again unless the last attempt was less than the reconnect interval ago.
  bool reconnectWhenDue();
  Outcome sendOnce(std::string_view datagram) noexcept;
  bool waitForRoom() const noexcept;
  std::size_t shorterLimit(std::size_t refusedSize) const noexcept;

  std::string path_;
  int fd_ = -1;
  std::size_t sendBuffer_ = 0;  // SO_SNDBUF of the connection, 0 when unknown
  std::size_t limit_ = 0;       // the size a cut datagram last got through at, 0 before any cut
  bool stalled_ = false;        // the last wait for room ran out and nothing got through since
  std::optional<std::chrono::steady_clock::time_point> lastAttempt_;
};

}  // namespace tamsel::platform

#endif
