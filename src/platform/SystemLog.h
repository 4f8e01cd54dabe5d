// The system log service: a client that sends messages made of ordered key/value texts.
//
// The Linux backend, an RFC 5424 client on a Unix datagram socket, is not written yet: a client
// opened now keeps the parameters it was opened with and hands each message to the test seam
// only (platform/SystemLogTesting.h), so nothing reaches a system log.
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

// A connection to the system log service. send() may be called from any thread; it never
// throws and reports no errors (a message that cannot be delivered is dropped).
class TAMSEL_EXPORT SystemLogClient {
 public:
  virtual ~SystemLogClient();
  virtual void send(const SystemLogMessage& message) = 0;
};

// Opens a client. `sender` and `facility` name the messages' origin (null counts as empty);
// `filterMask` holds one bit per severity (bit n for severity n) of the messages that pass;
// `extraFd` is a descriptor that receives a copy of every message, -1 for none, not owned by the
// client. Null when the client cannot be opened. Any thread; never throws.
TAMSEL_EXPORT std::unique_ptr<SystemLogClient> systemLogOpen(const char* sender, const char* facility,
                                                             uint32_t filterMask, int extraFd) noexcept;

}  // namespace tamsel::platform

#endif
