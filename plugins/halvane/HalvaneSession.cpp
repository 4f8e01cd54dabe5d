/*
 * Turns each message of a session into one self-contained OTLP JSON line and appends it to that
 * session's spool file. start prepares a fresh file and a ready-made line prefix; send then adds a
 * record to that prefix under the mutex, claims room in the spool and writes, leaving the sync and
 * the aggregation callback to the serial queue. finish drops the file, and from then on a null
 * file_ marks the session as finished. The uploader is nudged with the mutex released.
 */
#include "HalvaneSession.h"

#include "OtlpMapping.h"
#include "ServiceCounters.h"
#include "SpoolDirectory.h"
#include "SpoolFile.h"
#include "Uploader.h"

#include <tamsel/trace/QzTrace.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <random>

namespace halvane {
namespace {

using tamsel::PropertyDictionaryRef;
using tamsel::PropertyValue;

// A power loss costs at most this much of what was accepted.
constexpr std::chrono::milliseconds kSyncWindow{200};

uint64_t nowUnixNano() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

void setError(tamsel::HalvaneError* error, int32_t code) {
  if (error != nullptr) error->code = code;
}

// A missing dictionary or a missing id gives "0"; an id that is not a string falls back to its
// description.
std::string sessionIdText(const PropertyDictionaryRef& sessionInfo) {
  const PropertyValue* id = sessionInfo ? sessionInfo->find(kSessionInfoSessionID) : nullptr;
  if (id == nullptr) return "0";
  if (id->stringValue() != nullptr) return *id->stringValue();
  return id->description();
}

// <start time, 20 digits>-<pid>-<session id digits>-<random>: unique, sortable by age.
std::string makeBaseName(uint64_t startNano, const std::string& sessionId) {
  // Only the digits of the id go into the name, at most 20 of them: "A1-23" gives "123", and an id
  // without digits gives "0".
  std::string digits;
  for (char c : sessionId)
    if (c >= '0' && c <= '9' && digits.size() < 20) digits.push_back(c);
  if (digits.empty()) digits.push_back('0');
  // Seeded once per thread, on its first call; later sessions of that thread continue the same
  // sequence and do not use their own startNano.
  thread_local std::mt19937_64 random{std::random_device{}() ^ startNano};
  // The longest name is 61 characters: 20 for the time, 10 for the pid, 20 for the id, 8 for the
  // random part and 3 dashes.
  char name[96];
  std::snprintf(name, sizeof name, "%020llu-%d-%s-%08llx", static_cast<unsigned long long>(startNano),
                static_cast<int>(::getpid()), digits.c_str(),
                static_cast<unsigned long long>(random() & 0xffffffffULL));
  return name;
}

}  // namespace

std::shared_ptr<HalvaneSession> HalvaneSession::start(const PropertyDictionaryRef& sessionInfo,
                                                      const PropertyDictionaryRef& userInfo,
                                                      tamsel::HalvaneAggregationBlock aggregation,
                                                      tamsel::HalvaneError* error) {
  ServiceSettings settings = ServiceSettings::read();
  auto spool = SpoolDirectory::open(settings.spoolDirectory);
  auto queue = tamsel::SerialQueue::create("org.drevin.Halvane.session");
  if (!spool || !queue) {
    QZTRACE(kQzTraceLevelError, "Halvane", "no spool folder at \"%s\": session refused",
            settings.spoolDirectory.c_str());
    setError(error, kErrorSpoolWrite);
    return nullptr;
  }
  std::shared_ptr<HalvaneSession> session(
      new HalvaneSession(std::move(settings), std::move(spool), std::move(queue), std::move(aggregation)));
  const uint64_t startNano = nowUnixNano();
  const std::string baseName = makeBaseName(startNano, sessionIdText(sessionInfo));
  session->file_ = SpoolFile::create(session->spool_->path(), baseName);
  // ENOENT means the folder vanished after it was opened. It is recreated and the same name tried
  // once more; other errors refuse the session at once.
  if (!session->file_ && errno == ENOENT && session->spool_->recreate())
    session->file_ = SpoolFile::create(session->spool_->path(), baseName);
  if (!session->file_) {
    QZTRACE(kQzTraceLevelError, "Halvane", "cannot create a spool file in %s (errno %d): session refused",
            session->spool_->path().c_str(), errno);
    setError(error, kErrorSpoolWrite);
    return nullptr;
  }
  session->spoolBase_ = session->spool_->path() + "/" + baseName;
  session->sessionInfo_ = sessionInfo;
  session->userInfo_ = userInfo;
  // Weak, so that a sync still waiting on the queue does not keep a released session alive.
  session->self_ = session;
  // No lock is needed here although the name asks for one: no other thread can reach the session
  // yet.
  session->buildPrefixLocked();
  Uploader::instance().configure(session->settings_, session->spool_);
  return session;
}

HalvaneSession::HalvaneSession(ServiceSettings settings, std::shared_ptr<SpoolDirectory> spool,
                               std::shared_ptr<tamsel::SerialQueue> queue,
                               tamsel::HalvaneAggregationBlock aggregation)
    : settings_(std::move(settings)),
      spool_(std::move(spool)),
      queue_(std::move(queue)),
      aggregation_(std::move(aggregation)) {}

HalvaneSession::~HalvaneSession() { finish(); }

// The session's identity comes first so that no two session files share their first bytes.
void HalvaneSession::buildPrefixLocked() {
  std::vector<Attribute> attributes;
  // The file's base name, without the folder, doubles as the session key, so a line can be matched
  // to the file it came from.
  const std::string sessionKey = spoolBase_.substr(spoolBase_.rfind('/') + 1);
  attributes.emplace_back("session.id", PropertyValue::string(sessionIdText(sessionInfo_)));
  attributes.emplace_back("halvane.session.key", PropertyValue::string(sessionKey));
  attributes.emplace_back("service.name", PropertyValue::string(program_invocation_short_name));
  attributes.emplace_back("process.pid", PropertyValue::i64(::getpid()));
  if (sessionInfo_) {
    // get may yield a null value; linePrefix leaves such attributes out.
    attributes.emplace_back("halvane.client.type", sessionInfo_->get(kSessionInfoClientType));
    attributes.emplace_back("halvane.client.version", sessionInfo_->get(kSessionInfoClientVersion));
    for (const auto& [key, value] : *sessionInfo_) {
      // These three were written above under their own names. Any other key keeps its text behind
      // a prefix: "batchEvent" becomes "halvane.session.batchEvent".
      if (key == kSessionInfoSessionID || key == kSessionInfoClientType || key == kSessionInfoClientVersion)
        continue;
      attributes.emplace_back("halvane.session." + key, value);
    }
  }
  if (userInfo_)
    for (const auto& [key, value] : *userInfo_) attributes.emplace_back("halvane.user." + key, value);
  prefix_ = linePrefix(attributes);
}

bool HalvaneSession::send(uint16_t category, uint16_t type, const PropertyDictionaryRef& payload,
                          tamsel::HalvaneError* error, bool aggregate) noexcept {
  try {
    return sendOrThrow(category, type, payload, error, aggregate);
  } catch (const std::bad_alloc&) {
    count(counters().refusedMessages);
    setError(error, kErrorOutOfMemory);
    return false;
  }
}

bool HalvaneSession::sendOrThrow(uint16_t category, uint16_t type, const PropertyDictionaryRef& payload,
                                 tamsel::HalvaneError* error, bool aggregate) {
  // Taken before the lock, so with concurrent senders the times in the file can run slightly
  // backwards; sequence_ gives the true order.
  const uint64_t time = nowUnixNano();
  std::unique_lock lock(mutex_);
  auto refuse = [&](int32_t code) {
    count(counters().refusedMessages);
    setError(error, code);
    return false;
  };
  if (!file_) return refuse(kErrorSessionFinished);
  // line_ is a member so that its capacity is reused from one send to the next. It may be touched
  // only under the mutex.
  line_.assign(prefix_);
  appendLogRecord(line_, MessageRecord{category, type, sequence_, time, payload.get()});
  line_.append(kLineSuffix);
  // The limit covers the whole line, prefix and suffix included, so a large user info leaves less
  // room for the payload.
  if (line_.size() > kMaxLineBytes) return refuse(kErrorMessageTooLarge);
  // Room is claimed before the write and handed back by unadmit if the write fails, so a line that
  // was never stored does not keep its claim.
  if (!spool_->admit(line_.size(), settings_.spoolByteLimit)) {
    if (!refusing_)
      QZTRACE(kQzTraceLevelError, "Halvane", "spool %s is full (cap %llu bytes): messages refused",
              spool_->path().c_str(), static_cast<unsigned long long>(settings_.spoolByteLimit));
    refusing_ = true;
    return refuse(kErrorSpoolFull);
  }
  if (!file_->append(line_)) {
    spool_->unadmit(line_.size());
    QZTRACE(kQzTraceLevelError, "Halvane", "write to %s failed (errno %d): message refused",
            file_->activePath().c_str(), errno);
    return refuse(kErrorSpoolWrite);
  }
  refusing_ = false;
  written_ = file_->size();
  // Advanced only after a successful write, so a refused message leaves no gap in the numbers.
  ++sequence_;
  count(counters().acceptedMessages);
  scheduleSyncLocked();
  if (aggregate && aggregation_) {
    // Submitted under the lock, so the callback sees the messages in the file's order.
    queue_->async([block = aggregation_, seconds = static_cast<double>(time) / 1e9, category, type, payload] {
      block(nullptr, seconds, category, type, payload);
    });
  }
  lock.unlock();
  if (settings_.uploadEnabled()) Uploader::instance().nudge();
  return true;
}

void HalvaneSession::scheduleSyncLocked() {
  // The first write after a sync starts the window and later writes within it share that sync, so
  // a burst costs one sync rather than one per message.
  if (syncScheduled_) return;
  syncScheduled_ = true;
  queue_->after(kSyncWindow, [weak = self_] {
    if (auto session = weak.lock()) session->sync();
  });
}

bool HalvaneSession::sync() {
  std::lock_guard lock(mutex_);
  // Cleared before the sync and whatever its result, so that the next accepted message schedules a
  // new one.
  syncScheduled_ = false;
  return file_ && file_->sync();
}

void HalvaneSession::setUserInfo(const PropertyDictionaryRef& userInfo) {
  std::lock_guard lock(mutex_);
  userInfo_ = userInfo;
  buildPrefixLocked();
}

void HalvaneSession::finish() {
  std::unique_lock lock(mutex_);
  // Makes a second call harmless, which the destructor relies on after an explicit finish.
  if (!file_) return;
  file_->finish();
  file_.reset();
  lock.unlock();
  if (settings_.uploadEnabled()) Uploader::instance().nudge();
}

uint64_t HalvaneSession::writtenBytes() const {
  std::lock_guard lock(mutex_);
  // Kept apart from file_, so the count can still be read after finish has dropped the file.
  return written_;
}

}  // namespace halvane
