// The spool folder of a process: its files, its size under the cap, and the recovery of the
// sessions of processes that died.
//
// Every member may be called from any thread.
#ifndef HALVANE_SPOOLDIRECTORY_H
#define HALVANE_SPOOLDIRECTORY_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvane {

class SpoolDirectory {
 public:
  // The one object of the folder at `path` in this process, made (mode 0700) on first use and
  // cleared of what dead processes left: their session files are cut back to their last whole
  // line and finished. Null when the folder cannot be made.
  static std::shared_ptr<SpoolDirectory> open(const std::string& path);

  const std::string& path() const { return path_; }
  // Makes the folder again when someone removed it; false when that fails.
  bool recreate() const;

  // Makes room for `bytes` more under `cap`, dropping the oldest finished sessions when needed
  // (each drop counted and traced once). False when even that leaves no room.
  bool admit(uint64_t bytes, uint64_t cap);
  // Gives back room admitted but not used.
  void unadmit(uint64_t bytes) { total_.fetch_sub(bytes, std::memory_order_relaxed); }

  struct Session {
    std::string base;  // full path without suffix
    bool finished;     // .jsonl: no writer any more
  };
  // The session files that may hold lines to upload, oldest first. Files of processes that died
  // since are recovered first.
  std::vector<Session> sessions();

  // Removes a fully acknowledged finished session (data first, then its position).
  void removeSession(const std::string& base);
  // Appends lines a receiver refused to <base>.rejected.
  void keepRejected(const std::string& base, const std::string& lines);

 private:
  struct Registry;
  explicit SpoolDirectory(std::string path) : path_(std::move(path)) {}
  struct Entry {
    std::string name;
    uint64_t size;
  };
  std::vector<Entry> listLocked();
  void recoverLocked(std::vector<Entry>& entries);
  uint64_t dropLocked(const std::string& name);

  const std::string path_;
  std::atomic<uint64_t> total_{0};
  std::mutex mutex_;
};

}  // namespace halvane

#endif
