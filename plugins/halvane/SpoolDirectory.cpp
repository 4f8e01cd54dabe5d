/*
 * Manages the folder of spool files and a running total of its bytes. open hands out one shared
 * object per path and recovers leftovers on first use. Writers reserve bytes through admit, which
 * is a single atomic add while there is room and takes the mutex, rescans and drops files only
 * past the cap. An uploader lists the sessions, then removes those it has finished or keeps the
 * refused lines. Methods ending in Locked need mutex_ held by the caller, and the registry's mutex
 * is taken before any folder's.
 */
#include "SpoolDirectory.h"

#include "ServiceCounters.h"
#include "SpoolFile.h"

#include <tamsel/trace/QzTrace.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace halvane {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Cuts at the last dot only, so a name with two suffixes needs two calls; a name without a dot
// comes back whole.
std::string_view stem(std::string_view name) { return name.substr(0, name.rfind('.')); }

// Makes each level in turn: "/a/b" makes "/a", then "/a/b". The search starts at 1 to skip the
// root slash. EEXIST is also what mkdir gives for a plain file, hence the final check that the
// path is a directory.
bool makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Counts newlines from byte `from` on, so a last line without its newline is not counted. A file
// that cannot be opened counts as 0.
uint64_t countLines(const std::string& path, uint64_t from) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t lines = 0;
  char block[65536];
  auto offset = static_cast<off_t>(from);
  for (ssize_t got; (got = ::pread(fd, block, sizeof block, offset)) > 0; offset += got)
    lines += static_cast<uint64_t>(std::count(block, block + got, '\n'));
  ::close(fd);
  return lines;
}

}  // namespace

// Folders are never taken out of the map, so each object lives as long as the process. The order
// of locks, registry first and then folder, is the same in open and in lockAll; taking them the
// other way round could deadlock a fork.
struct SpoolDirectory::Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SpoolDirectory>> folders;

  // A fork keeps no folder's lock held by a thread the child does not have.
  static void lockAll() {
    Registry& registry = instance();
    registry.mutex.lock();
    for (auto& [path, folder] : registry.folders) folder->mutex_.lock();
  }
  // Runs after the fork in both the parent and the child, each of which has its own copy of the
  // locked mutexes.
  static void unlockAll() {
    Registry& registry = instance();
    for (auto& [path, folder] : registry.folders) folder->mutex_.unlock();
    registry.mutex.unlock();
  }
  static Registry& instance() {
    // Never destroyed: sessions and the uploader may use their folder during static destruction.
    static Registry* const registry = [] {
      ::pthread_atfork(lockAll, unlockAll, unlockAll);
      return new Registry;
    }();
    return *registry;
  }
};

std::shared_ptr<SpoolDirectory> SpoolDirectory::open(const std::string& path) {
  Registry& registry = Registry::instance();
  auto* const folders = &registry.folders;
  // Held through the first scan as well: two threads that open the same path must not end up with
  // two objects and two totals. A failed open is not remembered, so a later call tries again.
  std::lock_guard lock(registry.mutex);
  if (auto found = folders->find(path); found != folders->end()) return found->second;
  if (path.empty() || path[0] != '/' || !makeDirectories(path)) return nullptr;
  std::shared_ptr<SpoolDirectory> folder(new SpoolDirectory(path));
  {
    std::lock_guard folderLock(folder->mutex_);
    auto entries = folder->listLocked();
    folder->recoverLocked(entries);
  }
  folders->emplace(path, folder);
  return folder;
}

bool SpoolDirectory::recreate() const { return makeDirectories(path_); }

// Besides listing, this resets total_ to the sizes found on disk, which corrects any drift from
// files that other processes added or removed. Every regular file counts, whatever its suffix;
// symbolic links are not followed.
std::vector<SpoolDirectory::Entry> SpoolDirectory::listLocked() {
  std::vector<Entry> entries;
  DIR* folder = ::opendir(path_.c_str());
  if (folder == nullptr) return entries;
  uint64_t total = 0;
  while (dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    total += static_cast<uint64_t>(info.st_size);
    entries.push_back({std::move(name), static_cast<uint64_t>(info.st_size)});
  }
  ::closedir(folder);
  // "Oldest first" rests on this name order alone; no file times are compared.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  total_.store(total, std::memory_order_relaxed);
  return entries;
}

// A .active file nobody holds locked belongs to a process that died: its last line may be torn.
void SpoolDirectory::recoverLocked(std::vector<Entry>& entries) {
  for (auto& entry : entries) {
    if (!endsWith(entry.name, kActiveSuffix)) continue;
    const std::string active = path_ + "/" + entry.name;
    const int fd = ::open(active.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    // A live writer holds this lock through its own descriptor, so the attempt fails even for a
    // session of this same process. Success means that nobody writes the file any more.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const uint64_t cut = cutTornTail(fd);
      if (cut > 0) {
        count(counters().recoveredTornBytes, cut);
        QZTRACE(kQzTraceLevelWarning, "Halvane", "spool file %s ended in a torn line: %llu bytes cut",
                active.c_str(), static_cast<unsigned long long>(cut));
      }
      ::fdatasync(fd);
      std::string finished = std::string(stem(entry.name)) + std::string(kFinishedSuffix);
      // The entry is renamed in the list too, so that sessions() reports it as finished without
      // another scan.
      if (::rename(active.c_str(), (path_ + "/" + finished).c_str()) == 0) {
        entry.name = std::move(finished);
        entry.size -= cut;
        syncDirectory(path_);
      }
    }
    ::close(fd);
  }
  // Positions whose data file is gone (a crash between the two removals) go too.
  for (const auto& entry : entries) {
    if (!endsWith(entry.name, kAckSuffix) && !endsWith(entry.name, ".tmp")) continue;
    // A temporary position file carries two suffixes, so it takes two cuts to reach the session's
    // name. Temporary files go in any case; a position stays while its session has an active or
    // finished file.
    const std::string_view session = stem(endsWith(entry.name, ".tmp") ? stem(entry.name) : entry.name);
    const bool hasData = std::any_of(entries.begin(), entries.end(), [&](const Entry& other) {
      return stem(other.name) == session &&
             (endsWith(other.name, kActiveSuffix) || endsWith(other.name, kFinishedSuffix));
    });
    if (!hasData || endsWith(entry.name, ".tmp")) ::unlink((path_ + "/" + entry.name).c_str());
  }
}

// Reserves first and checks afterwards, so concurrent callers cannot both take the last room. With
// a cap of 100, a total of 90 and 20 asked, the add gives 110 and is taken back; files are then
// dropped until the total is at most 80. Active files are never dropped. The second add is checked
// again because other threads may have reserved meanwhile.
bool SpoolDirectory::admit(uint64_t bytes, uint64_t cap) {
  if (total_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= cap) return true;
  total_.fetch_sub(bytes, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  auto entries = listLocked();
  for (const auto& entry : entries) {
    if (total_.load(std::memory_order_relaxed) + bytes <= cap) break;
    // The min keeps the unsigned total from wrapping below zero.
    if (endsWith(entry.name, kFinishedSuffix) || endsWith(entry.name, kRejectedSuffix))
      total_.fetch_sub(std::min(dropLocked(entry.name), total_.load()), std::memory_order_relaxed);
  }
  if (total_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= cap) return true;
  total_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

uint64_t SpoolDirectory::dropLocked(const std::string& name) {
  const std::string file = path_ + "/" + name;
  const std::string base = path_ + "/" + std::string(stem(name));
  const bool rejected = endsWith(name, kRejectedSuffix);
  // Must come before the unlinks, which take away both the lines and the position. Of a finished
  // file only the lines past the acknowledged byte are lost; a rejected file has no position and
  // counts whole.
  const uint64_t records = countLines(file, rejected ? 0 : readAckPosition(base));
  struct stat info {};
  const uint64_t size = ::stat(file.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  if (::unlink(file.c_str()) != 0) return 0;
  // Data goes before its position: the other way round, a crash in between would leave a file that
  // reads as unsent from byte 0. An orphaned position is cleared by recoverLocked.
  if (!rejected) ::unlink((base + std::string(kAckSuffix)).c_str());
  count(counters().droppedSessionFiles);
  count(counters().droppedRecords, records);
  QZTRACE(kQzTraceLevelWarning, "Halvane", "spool %s is full: dropped %s with %llu records", path_.c_str(),
          name.c_str(), static_cast<unsigned long long>(records));
  return size;
}

// Rejected files are left out, so their lines are not offered for upload again.
std::vector<SpoolDirectory::Session> SpoolDirectory::sessions() {
  std::lock_guard lock(mutex_);
  auto entries = listLocked();
  recoverLocked(entries);
  std::vector<Session> result;
  for (const auto& entry : entries) {
    const bool finished = endsWith(entry.name, kFinishedSuffix);
    if (finished || endsWith(entry.name, kActiveSuffix))
      result.push_back({path_ + "/" + std::string(stem(entry.name)), finished});
  }
  return result;
}

void SpoolDirectory::removeSession(const std::string& base) {
  std::lock_guard lock(mutex_);
  struct stat info {};
  const std::string data = base + std::string(kFinishedSuffix);
  if (::stat(data.c_str(), &info) == 0 && ::unlink(data.c_str()) == 0)
    total_.fetch_sub(std::min(static_cast<uint64_t>(info.st_size), total_.load()), std::memory_order_relaxed);
  ::unlink((base + std::string(kAckSuffix)).c_str());
}

// Refused lines are added to the total without asking admit, so they can push it past the cap; the
// next admit then makes the room.
void SpoolDirectory::keepRejected(const std::string& base, const std::string& lines) {
  const std::string path = base + std::string(kRejectedSuffix);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()))
    total_.fetch_add(lines.size(), std::memory_order_relaxed);
  ::fdatasync(fd);
  ::close(fd);
}

}  // namespace halvane
