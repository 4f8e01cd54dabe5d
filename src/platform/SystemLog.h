// The system log service: a client that sends messages made of ordered key/value texts.
//
// On Linux a client is an RFC 5424 client on a Unix datagram socket, /dev/log unless the test
// seam names another (platform/SystemLogTesting.h). Each message is one datagram:
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID - [tamsel@32473 Key="value" ...] MSG
// - PRI: facility user (1) and the severity of the "Level" pair, one digit "0" to "7"; a message
//   without a valid "Level" has severity 5 (notice).
// - TIMESTAMP: from the "Time" (seconds) and "TimeNanoSec" pairs, in UTC with microseconds; the
//   time of sending when "Time" is absent or not a number.
// - HOSTNAME: the host's name; APP-NAME: the sender, or the program's name when the sender is
//   empty; PROCID: the process id; MSGID: none.
// - Structured data: every pair, in the order set, as the parameters of one element with the
//   SD-ID kSystemLogSdId; values escaped as RFC 5424 requires. A pair whose key is not a valid
//   PARAM-NAME (1 to 32 bytes of printable US-ASCII other than '=', ']' and '"') is left out.
// - MSG: the value of the "Message" pair, bytes unchanged and without a byte-order mark; left out
//   when there is no such pair.
// A message longer than the socket accepts is cut: the longest values and MSG are shortened at
// UTF-8 character boundaries until it fits.
//
// Functions marked TAMSEL_EXPORT are reached by the project's tests and tools; this header is
// not installed.
#ifndef TAMSEL_PLATFORM_SYSTEMLOG_H
#define TAMSEL_PLATFORM_SYSTEMLOG_H

#include <tamsel/common/Export.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::platform {

// The SD-ID of the element that carries the pairs (an enterprise-number form of RFC 5424).
inline constexpr const char* kSystemLogSdId = "tamsel@32473";
inline constexpr const char* kSystemLogDefaultSocket = "/dev/log";

// One message: key/value texts in the order they were set. A message is used by one thread at a
// time. Only std::bad_alloc escapes its members.
class TAMSEL_EXPORT SystemLogMessage {
 public:
  using Pair = std::pair<std::string, std::string>;

  // Appends the pair after those set before; a key set twice appears twice.
  void set(std::string_view key, std::string_view value);

  const std::vector<Pair>& pairs() const noexcept { return pairs_; }

 private:
  std::vector<Pair> pairs_;
};

// A connection to the system log service. Every member may be called from any thread; sends are
// serialised per client. Nothing throws and no errors are reported: a message that cannot be
// delivered is dropped.
class TAMSEL_EXPORT SystemLogClient {
 public:
  virtual ~SystemLogClient();

  // Sends the message unless the filter stops its severity. Never blocks on the service: a
  // service that has gone away loses the message at once; a receiver whose queue stays full for
  // 50 ms loses it, and later messages are dropped without waiting until the receiver takes one
  // again. After the service has gone (its socket refuses or is missing), a later send connects
  // afresh, at most once a second, and messages flow again once the service is back. The
  // standard-error mirror and the extra descriptor, though, are written with plain writes and
  // wait as long as their reader does.
  virtual void send(const SystemLogMessage& message) = 0;

  // Bit n set lets messages of severity n (0 emergency to 7 debug) through; the other bits are
  // ignored. Applies to the sends that start after the call.
  virtual void setFilterMask(uint32_t mask) = 0;

  // On: every message that passes the filter is also written to standard error (descriptor 2)
  // as one line, the value of its "Message" pair (an empty line without one) and a newline;
  // the bytes are unchanged, so a message with newlines spans several lines. Off: no longer.
  // Where the extra descriptor of systemLogOpen is 2 as well, the line is written once.
  virtual void setStandardErrorMirror(bool on) = 0;
};

// Opens a client: connects to the socket at once, null when that fails (no service listening).
// `sender` is the APP-NAME (null or empty: the program's name); `facility` names the client's
// origin and is kept for the test seam only (the PRI facility is always user); `filterMask` is
// the first filter (see setFilterMask); `extraFd` is a descriptor that receives the same line as
// the standard-error mirror for every message that passes, -1 for none, not owned by the client.
// Any thread; never throws.
TAMSEL_EXPORT std::unique_ptr<SystemLogClient> systemLogOpen(const char* sender, const char* facility,
                                                             uint32_t filterMask, int extraFd) noexcept;

}  // namespace tamsel::platform

#endif
