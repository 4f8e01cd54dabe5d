#include "Uploader.h"

#include "OtlpExporter.h"
#include "RequestBatch.h"
#include "ServiceCounters.h"
#include "SpoolDirectory.h"
#include "SpoolFile.h"

#include <tamsel/trace/QzTrace.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <string_view>

namespace halvane {
namespace {

using namespace std::chrono_literals;

// Files of other processes (and of this one, when nothing nudged) are looked at this often.
constexpr auto kPollInterval = 1s;
// A nudge waits this long for more lines before the pass, so a burst becomes one request.
constexpr auto kLinger = 20ms;
constexpr auto kInitialBackoff = 1s;
constexpr auto kMaxBackoff = 30s;

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

void onForkPrepare() { Uploader::instance().prepareForFork(); }
void onForkParent() { Uploader::instance().parentAfterFork(); }
void onForkChild() { Uploader::instance().childAfterFork(); }

}  // namespace

Uploader& Uploader::instance() {
  // Never destroyed: sessions may nudge it during static destruction; its thread is ended by
  // the guard below.
  static Uploader* const uploader = new Uploader;
  return *uploader;
}

namespace {
struct StopUploaderAtExit {
  ~StopUploaderAtExit() {
    if (!Uploader::instance().shutdown()) return;
    OtlpExporter::releaseLibrary();
    traceLossSummary();
  }
};
const StopUploaderAtExit stopUploaderAtExit;
}  // namespace

Uploader::Uploader() { ::pthread_atfork(onForkPrepare, onForkParent, onForkChild); }

void Uploader::configure(const ServiceSettings& settings, std::shared_ptr<SpoolDirectory> spool) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  spool_ = std::move(spool);
  if (settings_.uploadEnabled()) startLocked();
}

void Uploader::startLocked() {
  if (thread_ || stopped_ || !settings_.uploadEnabled() || !spool_) return;
  // libcurl's set-up registers OpenSSL's exit handler, which frees what the thread will use. It
  // runs here, before the thread exists, and the guard is registered after it: exit handlers run
  // in reverse order, so the thread is stopped first.
  OtlpExporter::prepareLibrary();
  static const StopUploaderAtExit stopBeforeLibraryCleanup;
  pending_.store(true);  // the backlog left by earlier processes goes at once
  try {
    thread_ = std::make_unique<std::thread>([this] { run(); });
  } catch (...) {
    QZTRACE(kQzTraceLevelError, "Halvane", "cannot start the upload thread: records stay in the spool");
  }
}

void Uploader::nudge() {
  if (pending_.exchange(true)) return;
  std::lock_guard lock(mutex_);
  startLocked();
  wake_.notify_one();
}

void Uploader::flushSession(std::string base, uint64_t offset, tamsel::HalvaneFlushCompletion completion) {
  std::unique_lock lock(mutex_);
  startLocked();
  if (!thread_) {
    lock.unlock();
    if (completion) completion(nullptr);
    return;
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(settings_.shutdownTimeoutSeconds));
  waiters_.push_back({std::move(base), offset, deadline, std::move(completion)});
  urgent_ = true;
  wake_.notify_one();
}

bool Uploader::shutdown() {
  std::unique_lock lock(mutex_);
  if (stopped_) return false;
  stopped_ = true;
  if (!thread_) return true;
  stopping_ = true;
  urgent_ = true;
  stopDeadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(settings_.shutdownTimeoutSeconds));
  wake_.notify_one();
  auto thread = std::move(thread_);
  lock.unlock();
  // Exit from one of our own callbacks runs on this thread: it ends once this returns.
  if (thread->get_id() == std::this_thread::get_id()) {
    thread->detach();
    return false;
  }
  thread->join();
  return true;
}

void Uploader::prepareForFork() { mutex_.lock(); }
void Uploader::parentAfterFork() { mutex_.unlock(); }

// The child has no upload thread: the parent's objects are left alone (their thread and
// connection are the parent's) and a new thread starts with the child's next nudge.
void Uploader::childAfterFork() {
  static_cast<void>(thread_.release());
  static_cast<void>(exporter_.release());
  waiters_.clear();
  pending_.store(false);
  urgent_ = false;
  stopping_ = false;
  attempts_ = 0;
  retryAt_ = {};
  // The parent's thread may have been waiting on it: its state names a waiter that is not here.
  new (&wake_) std::condition_variable();
  mutex_.unlock();
}

bool Uploader::waitForWork() {
  std::unique_lock lock(mutex_);
  const auto pollAt = Clock::now() + kPollInterval;
  for (;;) {
    const auto now = Clock::now();
    if (stopping_ && now >= stopDeadline_) return false;
    const bool backingOff = now < retryAt_ && !urgent_;
    if (!backingOff && (pending_.load() || urgent_ || stopping_ || now >= pollAt)) break;
    auto until = backingOff ? retryAt_ : pollAt;
    for (const auto& waiter : waiters_) until = std::min(until, waiter.deadline);
    if (stopping_) until = std::min(until, stopDeadline_);
    wake_.wait_until(lock, until);
    if (!waiters_.empty()) {
      lock.unlock();
      completeWaiters(false);
      lock.lock();
    }
  }
  if (!urgent_ && !stopping_) wake_.wait_for(lock, kLinger, [this] { return urgent_ || stopping_; });
  urgent_ = false;
  return true;
}

void Uploader::run() {
  exporter_ = std::make_unique<OtlpExporter>();
  while (waitForWork()) {
    pending_.store(false);
    const PassResult result = uploadPass();
    completeWaiters(false);
    std::lock_guard lock(mutex_);
    if (result == PassResult::CaughtUp) {
      attempts_ = 0;
      retryAt_ = {};
      if (stopping_) break;
    } else {
      retryAt_ = Clock::now() + backoffDelay();
    }
  }
  completeWaiters(true);
  exporter_.reset();
}

Uploader::PassResult Uploader::uploadPass() {
  std::shared_ptr<SpoolDirectory> spool;
  {
    std::lock_guard lock(mutex_);
    spool = spool_;
    pass_ = settings_;
  }
  if (!spool || !pass_.uploadEnabled()) return PassResult::CaughtUp;
  for (const auto& session : spool->sessions()) {
    if (uploadSession(*spool, session.base, session.finished) == PassResult::Backoff) return PassResult::Backoff;
    std::lock_guard lock(mutex_);
    if (stopping_ && Clock::now() >= stopDeadline_) break;
  }
  return PassResult::CaughtUp;
}

Uploader::PassResult Uploader::uploadSession(SpoolDirectory& spool, const std::string& base, bool finished) {
  int fd = ::open((base + std::string(finished ? kFinishedSuffix : kActiveSuffix)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && !finished) {
    // Finished since the folder was listed.
    finished = true;
    fd = ::open((base + std::string(kFinishedSuffix)).c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return PassResult::CaughtUp;
  uint64_t offset = readAckPosition(base);
  const std::string url = pass_.endpoint + "/v1/logs";
  bool drained = false;
  // A receiver that finds a request too large (413) gets the same lines again in smaller
  // requests; only a single line it still refuses is rejected.
  uint64_t maxRecords = UINT64_MAX;
  for (;;) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) break;
    const auto size = static_cast<uint64_t>(info.st_size);
    if (offset >= size) {
      drained = true;
      break;
    }
    buffer_.resize(static_cast<std::size_t>(std::min<uint64_t>(size - offset, pass_.requestByteLimit)));
    const ssize_t got = ::pread(fd, buffer_.data(), buffer_.size(), static_cast<off_t>(offset));
    if (got <= 0) break;
    Batch batch = makeBatch(std::string_view(buffer_.data(), static_cast<std::size_t>(got)), maxRecords);
    if (batch.bytes == 0) {
      drained = finished;  // a finished file's bytes after its last line are no line
      break;
    }
    if (batch.records > 0) {
      const ExportResult result = exporter_->post(url, batch.body, requestTimeout());
      if (result.status == 413 && batch.records > 1) {
        count(counters().uploadRequests);
        maxRecords = batch.records / 2;
        continue;
      }
      maxRecords = UINT64_MAX;
      if (!handle(result, spool, base, std::string_view(buffer_.data(), batch.bytes), batch.records)) {
        ::close(fd);
        return PassResult::Backoff;
      }
    }
    offset += batch.bytes;
    writeAckPosition(base, offset);
    completeWaiters(false);
  }
  ::close(fd);
  if (drained && finished) spool.removeSession(base);
  return PassResult::CaughtUp;
}

std::chrono::milliseconds Uploader::requestTimeout() {
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(pass_.uploadTimeoutSeconds));
  std::lock_guard lock(mutex_);
  if (stopping_)
    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(stopDeadline_ - Clock::now()));
  return std::max(timeout, std::chrono::milliseconds(1));
}

bool Uploader::handle(const ExportResult& result, SpoolDirectory& spool, const std::string& base,
                      std::string_view lines, uint64_t records) {
  auto& c = counters();
  if (result.status != 0) count(c.uploadRequests);
  switch (result.outcome) {
    case ExportResult::Outcome::Accepted: {
      const uint64_t rejected = std::min(result.rejectedRecords, records);
      count(c.uploadedRecords, records - rejected);
      if (rejected > 0) {
        count(c.partiallyRejectedRecords, rejected);
        QZTRACE(kQzTraceLevelWarning, "Halvane", "receiver rejected %llu of %llu records: %s",
                static_cast<unsigned long long>(rejected), static_cast<unsigned long long>(records),
                result.message.c_str());
      }
      if (attempts_ > 0) QZTRACE(kQzTraceLevelNotice, "Halvane", "upload resumed after %u retries", attempts_);
      attempts_ = 0;
      retryAfter_ = 0;
      return true;
    }
    case ExportResult::Outcome::Refused:
      spool.keepRejected(base, std::string(lines));
      count(c.rejectedRecords, records);
      QZTRACE(kQzTraceLevelError, "Halvane", "receiver refused %llu records with status %ld (%s): kept in %s%s",
              static_cast<unsigned long long>(records), result.status, result.message.c_str(), base.c_str(),
              std::string(kRejectedSuffix).c_str());
      return true;
    case ExportResult::Outcome::Retryable:
      count(c.retriedRequests);
      if (attempts_ == 0)
        QZTRACE(kQzTraceLevelWarning, "Halvane", "upload to %s delayed: status %ld %s", pass_.endpointForDisplay().c_str(),
                result.status, result.message.c_str());
      ++attempts_;
      retryAfter_ = result.retryAfterSeconds;
      return false;
  }
  return false;
}

std::chrono::nanoseconds Uploader::backoffDelay() {
  if (retryAfter_ > 0)
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(retryAfter_));
  thread_local std::mt19937_64 random{std::random_device{}()};
  const double exponent = std::min<double>(attempts_ > 0 ? attempts_ - 1 : 0, 16);
  const double base = std::min(std::chrono::duration<double>(kInitialBackoff).count() * std::exp2(exponent),
                               std::chrono::duration<double>(kMaxBackoff).count());
  // Jitter: anywhere in the upper half, so that many processes do not retry in step.
  const double jittered = base * std::uniform_real_distribution<double>(0.5, 1.0)(random);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(jittered * pass_.timeScale));
}

void Uploader::completeWaiters(bool all) {
  std::vector<Waiter> done;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto finished = [&](const Waiter& waiter) {
      return all || now >= waiter.deadline || readAckPosition(waiter.base) >= waiter.offset ||
             (!fileExists(waiter.base + std::string(kActiveSuffix)) &&
              !fileExists(waiter.base + std::string(kFinishedSuffix)));
    };
    auto split = std::stable_partition(waiters_.begin(), waiters_.end(), [&](const Waiter& w) { return !finished(w); });
    std::move(split, waiters_.end(), std::back_inserter(done));
    waiters_.erase(split, waiters_.end());
  }
  // The messages are in the spool whether or not the receiver has them yet: no error.
  for (auto& waiter : done)
    if (waiter.completion) waiter.completion(nullptr);
}

}  // namespace halvane
