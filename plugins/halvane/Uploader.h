// The process's one uploader: a thread that posts the spooled lines to <endpoint>/v1/logs,
// oldest session first, and keeps each session's acknowledged position in the spool.
//
// Lines are combined per request up to RequestByteLimit. 429, 502, 503, 504 and transport
// errors are retried after Retry-After or an exponential backoff with jitter; any other refusal
// moves the lines to the session's .rejected file. A finished session file goes once every line
// is acknowledged. The thread starts with the first session that has an endpoint, restarts in a
// forked child when needed, and is joined before the plugin's statics go (within
// ShutdownTimeout, which also cuts any backoff wait short).
//
// Every member may be called from any thread.
#ifndef HALVANE_UPLOADER_H
#define HALVANE_UPLOADER_H

#include "ServiceSettings.h"

#include <tamsel/reporting/Halvane.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halvane {

class OtlpExporter;
class SpoolDirectory;
struct ExportResult;

class Uploader {
 public:
  static Uploader& instance();

  // The settings of the newest session; starts the thread when they name an endpoint.
  void configure(const ServiceSettings& settings, std::shared_ptr<SpoolDirectory> spool);
  // New lines are in the spool. Cheap: one atomic exchange while the thread is already awake.
  void nudge();
  // Completes once the session's lines up to `offset` are acknowledged, its file is gone, or
  // the settings' ShutdownTimeout has passed; cuts a backoff wait short. From the thread.
  void flushSession(std::string base, uint64_t offset, tamsel::HalvaneFlushCompletion completion);
  // Uploads what it can within ShutdownTimeout, then ends the thread. Later calls do nothing.
  // True when no upload thread is left.
  bool shutdown();

  // pthread_atfork handlers: the child keeps no lock, no thread and no connection of the parent.
  void prepareForFork();
  void parentAfterFork();
  void childAfterFork();

 private:
  Uploader();
  using Clock = std::chrono::steady_clock;
  struct Waiter {
    std::string base;
    uint64_t offset;
    Clock::time_point deadline;
    tamsel::HalvaneFlushCompletion completion;
  };
  enum class PassResult { CaughtUp, Backoff };

  void startLocked();
  void run();
  // False when the thread is to end.
  bool waitForWork();
  PassResult uploadPass();
  // Sends the session's lines past its position; Backoff when the receiver asked to wait.
  PassResult uploadSession(SpoolDirectory& spool, const std::string& base, bool finished);
  // False when the lines are to be sent again later.
  bool handle(const ExportResult& result, SpoolDirectory& spool, const std::string& base,
              std::string_view lines, uint64_t records);
  std::chrono::milliseconds requestTimeout();
  void completeWaiters(bool all);
  std::chrono::nanoseconds backoffDelay();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> pending_{false};
  bool urgent_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  Clock::time_point stopDeadline_{};
  Clock::time_point retryAt_{};
  unsigned attempts_ = 0;
  ServiceSettings settings_;
  std::shared_ptr<SpoolDirectory> spool_;
  std::vector<Waiter> waiters_;
  std::unique_ptr<std::thread> thread_;
  // The thread's own.
  std::unique_ptr<OtlpExporter> exporter_;
  ServiceSettings pass_;
  std::string buffer_;
  double retryAfter_ = 0;
};

}  // namespace halvane

#endif
