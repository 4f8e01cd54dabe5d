// One session's spooling: its resource, its spool file, the send path and its sync schedule.
//
// Every member may be called from any thread; sends of one session are serialised, so its
// file holds them in the order they were accepted. Callbacks run on the session's queue, never
// under the session's lock.
#ifndef HALVANE_HALVANESESSION_H
#define HALVANE_HALVANESESSION_H

#include "ServiceSettings.h"

#include <tamsel/common/SerialQueue.h>
#include <tamsel/reporting/Halvane.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace halvane {

class SpoolDirectory;
class SpoolFile;

// Error codes of the service's HalvaneError.
enum ErrorCode : int32_t {
  kErrorSessionFinished = 1,   // the session was released
  kErrorMessageTooLarge = 2,   // its line would exceed kMaxLineBytes
  kErrorSpoolFull = 3,         // no room under SpoolByteLimit even after dropping old sessions
  kErrorSpoolWrite = 4,        // the file system refused the write or the sync
  kErrorFileUnreadable = 5,    // uploadFile: no file URL, not a regular file, unreadable or too large
  kErrorOutOfMemory = 6,       // the message could not be handled for want of memory
};

// The keys of the dictionaries the service receives (the texts of its exported key symbols).
inline constexpr const char* kSessionInfoClientType = "clientType";
inline constexpr const char* kSessionInfoClientVersion = "clientVersion";
inline constexpr const char* kSessionInfoSessionID = "sessionID";
inline constexpr const char* kSessionInfoBatchEvent = "batchEvent";
inline constexpr const char* kSessionInfoRequireUserInfo = "requireUserInfo";
inline constexpr const char* kUserInfoClientName = "clientName";
inline constexpr const char* kUserInfoServiceName = "serviceName";
// Backend identifiers in the configuration's list.
inline constexpr const char* kBackendSpool = "Spool";
inline constexpr const char* kBackendUploadServer = "UploadServer";

class HalvaneSession {
 public:
  // A session with its own spool file; null (with the error set) when the spool cannot take it.
  static std::shared_ptr<HalvaneSession> start(const tamsel::PropertyDictionaryRef& sessionInfo,
                                               const tamsel::PropertyDictionaryRef& userInfo,
                                               tamsel::HalvaneAggregationBlock aggregation,
                                               tamsel::HalvaneError* error);
  ~HalvaneSession();
  HalvaneSession(const HalvaneSession&) = delete;
  HalvaneSession& operator=(const HalvaneSession&) = delete;

  // True once the message's line is in the spool file. The aggregation callback then gets the
  // message, on the session's queue, in send order, unless `aggregate` is false. Never throws:
  // out of memory, the message is refused with kErrorOutOfMemory.
  bool send(uint16_t category, uint16_t type, const tamsel::PropertyDictionaryRef& payload,
            tamsel::HalvaneError* error, bool aggregate = true) noexcept;
  // Later lines carry this user info in their resource.
  void setUserInfo(const tamsel::PropertyDictionaryRef& userInfo);
  // fdatasync now. False when the file system refused (or the session is finished).
  bool sync();
  // Syncs, renames the file to finished and refuses every later send.
  void finish();

  const ServiceSettings& settings() const { return settings_; }
  const std::shared_ptr<tamsel::SerialQueue>& queue() const { return queue_; }
  const std::shared_ptr<SpoolDirectory>& spool() const { return spool_; }
  // The spool path of the session without suffix, and the bytes written so far.
  const std::string& spoolBase() const { return spoolBase_; }
  uint64_t writtenBytes() const;

 private:
  HalvaneSession(ServiceSettings settings, std::shared_ptr<SpoolDirectory> spool,
                 std::shared_ptr<tamsel::SerialQueue> queue, tamsel::HalvaneAggregationBlock aggregation);
  bool sendOrThrow(uint16_t category, uint16_t type, const tamsel::PropertyDictionaryRef& payload,
                   tamsel::HalvaneError* error, bool aggregate);
  void buildPrefixLocked();
  void scheduleSyncLocked();

  const ServiceSettings settings_;
  const std::shared_ptr<SpoolDirectory> spool_;
  const std::shared_ptr<tamsel::SerialQueue> queue_;
  const tamsel::HalvaneAggregationBlock aggregation_;
  std::string spoolBase_;
  std::weak_ptr<HalvaneSession> self_;

  mutable std::mutex mutex_;
  std::unique_ptr<SpoolFile> file_;
  tamsel::PropertyDictionaryRef sessionInfo_;
  tamsel::PropertyDictionaryRef userInfo_;
  std::string prefix_;
  std::string line_;
  uint64_t sequence_ = 0;
  uint64_t written_ = 0;
  bool syncScheduled_ = false;
  bool refusing_ = false;  // the last send was refused for room: traced once per run of refusals
};

}  // namespace halvane

#endif
