#include "platform/PreferenceFile.h"

#include "common/FileDescriptor.h"
#include "platform/Preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

namespace tamsel::platform {
namespace {

// The kernel stamps files from a coarse clock; a file changed within this long of being read
// could change again without its identity changing, so such a read is not trusted next time.
constexpr long long kTimestampGranularityNs = 20'000'000;
// A file (or its absence) unchanged for this long is settled: it is looked at again (one stat) at
// most once per kRecheckInterval, so a read of it costs no system call. An unsettled file, one
// just edited or just removed, is looked at by every read.
constexpr long long kSettledAfterNs = 1'000'000'000;
constexpr long long kRecheckIntervalNs = 100'000'000;
// Distinct files the cache keeps; beyond it the cache starts over (callers read a handful).
constexpr std::size_t kMaxCachedFiles = 64;

std::atomic<PreferencesDiagnostic> gDiagnostic{nullptr};

// Appends the rest of the file to text; false on a read error or when text would grow beyond
// limit (the file grew since it was measured).
bool readAtMost(int fd, std::string& text, std::size_t limit) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (text.size() + static_cast<std::size_t>(n) > limit) return false;
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

long long nanoseconds(const timespec& time) { return time.tv_sec * 1'000'000'000LL + time.tv_nsec; }

long long clockNs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return nanoseconds(now);
}

// How long ago the file last changed, by its own timestamps.
long long ageNs(const FileIdentity& identity) {
  return clockNs(CLOCK_REALTIME) - std::max(nanoseconds(identity.modified), nanoseconds(identity.changed));
}

struct CachedFile {
  FileIdentity identity;
  bool missing = false;
  bool trusted = false;  // false: read again at the next call even if the identity is the same
  long long settledAt = 0;  // monotonic time from which the file counts as settled
  long long checkedAt = 0;  // monotonic time of the last look at the file
  std::shared_ptr<const PreferenceDomain> domain;
};

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, CachedFile> files;
};

Cache& cache() {
  static Cache* instance = new Cache;  // never destroyed: may be read while the process exits
  return *instance;
}

const std::shared_ptr<const PreferenceDomain>& emptyDomain() {
  static const auto* empty = new std::shared_ptr<const PreferenceDomain>(std::make_shared<PreferenceDomain>());
  return *empty;
}

std::shared_ptr<const PreferenceDomain> parsedDomain(const PreferenceJson& object) {
  return std::make_shared<const PreferenceDomain>(object);
}

void reportTooLarge(const std::string& path, off_t size) {
  PreferencesDiagnostic diagnostic = gDiagnostic.load(std::memory_order_acquire);
  if (diagnostic == nullptr) return;
  const std::string text = "Preference file " + path + " holds " + std::to_string(size) +
                           " bytes, more than the limit of " + std::to_string(kMaxPreferenceFileBytes) +
                           ": it is ignored";
  diagnostic(text.c_str());
}

}  // namespace

PreferenceDomain::PreferenceDomain(const PreferenceJson& object) {
  keys_.reserve(object.size());  // never grows again: values_ views its strings
  values_.reserve(object.size());
  for (const auto& [key, member] : object.items()) {
    keys_.push_back(key);
    PropertyValueRef value = preferenceValueFromJson(member);
    auto [entry, added] = values_.try_emplace(keys_.back(), value);
    if (!added) {
      keys_.pop_back();  // a repeated key: its first place stays, its value is the last
      entry->second = std::move(value);
    }
  }
}

PropertyValueRef PreferenceDomain::find(std::string_view key) const {
  auto found = values_.find(key);
  return found == values_.end() ? nullptr : found->second;
}

PropertyDictionaryRef PreferenceDomain::dictionary() const {
  std::call_once(dictionaryOnce_, [this] {
    std::vector<PropertyDictionary::Entry> entries;
    entries.reserve(values_.size());
    for (const std::string& key : keys_) {
      if (PropertyValueRef value = find(key)) entries.emplace_back(key, std::move(value));
    }
    dictionary_ = PropertyDictionary::make(std::move(entries));
  });
  return dictionary_;
}

FileIdentity FileIdentity::of(const struct stat& status) noexcept {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const noexcept {
  return device == other.device && inode == other.inode && size == other.size &&
         nanoseconds(modified) == nanoseconds(other.modified) && nanoseconds(changed) == nanoseconds(other.changed);
}

PreferenceFileContents readPreferenceFile(const std::string& path, RepeatedTopLevelKeys repeated) {
  PreferenceFileContents file;
  // Non-blocking so that a FIFO in place of the file cannot stall the caller.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    file.state = (errno == ENOENT || errno == ENOTDIR) ? FileState::Missing : FileState::Unusable;
    return file;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    file.state = FileState::Unusable;
    return file;
  }
  file.identity = FileIdentity::of(status);
  file.mode = status.st_mode & 07777;
  std::string text;
  if (static_cast<std::size_t>(status.st_size) > kMaxPreferenceFileBytes) {
    file.state = FileState::TooLarge;
    return file;
  }
  text.reserve(static_cast<std::size_t>(status.st_size));
  if (!readAtMost(fd.get(), text, kMaxPreferenceFileBytes)) {
    // Grown past the limit since the stat, or unreadable.
    file.state = text.size() >= kMaxPreferenceFileBytes ? FileState::TooLarge : FileState::Unusable;
    return file;
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    file.object = PreferenceJson::object();  // an empty file is an empty domain, not a malformed one
  } else {
    std::optional<PreferenceJson> parsed = parsePreferenceJson(text, repeated);
    if (!parsed || !parsed->is_object()) {
      file.state = FileState::Unusable;
      return file;
    }
    file.object = std::move(*parsed);
  }
  file.state = FileState::Loaded;
  return file;
}

std::shared_ptr<const PreferenceDomain> cachedPreferenceDomain(const std::string& path, bool lookNow) {
  Cache& c = cache();
  const long long now = clockNs(CLOCK_MONOTONIC_COARSE);
  if (!lookNow) {
    std::lock_guard lock(c.mutex);
    auto found = c.files.find(path);
    if (found != c.files.end() && now >= found->second.settledAt && now - found->second.checkedAt < kRecheckIntervalNs) {
      return found->second.domain;
    }
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    std::lock_guard lock(c.mutex);
    auto [entry, added] = c.files.try_emplace(path);
    // Missing since when we first saw it so: settled once that is long enough ago.
    if (added || !entry->second.missing) entry->second = {{}, true, true, now + kSettledAfterNs, now, emptyDomain()};
    entry->second.checkedAt = now;
    return emptyDomain();
  }
  const FileIdentity seen = FileIdentity::of(status);
  {
    std::lock_guard lock(c.mutex);
    auto found = c.files.find(path);
    if (found != c.files.end() && !found->second.missing && found->second.trusted && found->second.identity == seen) {
      found->second.checkedAt = now;
      return found->second.domain;
    }
  }
  PreferenceFileContents file = readPreferenceFile(path, RepeatedTopLevelKeys::Kept);
  std::shared_ptr<const PreferenceDomain> domain =
      file.state == FileState::Loaded ? parsedDomain(file.object) : emptyDomain();
  bool newlyRefused = file.state == FileState::TooLarge;
  {
    std::lock_guard lock(c.mutex);
    if (c.files.size() >= kMaxCachedFiles && c.files.find(path) == c.files.end()) c.files.clear();
    CachedFile& cached = c.files[path];
    if (newlyRefused && !cached.missing && cached.domain == emptyDomain() && cached.identity == file.identity) {
      newlyRefused = false;
    }
    const long long age = ageNs(file.identity);
    const bool missing = file.state == FileState::Missing;
    cached = {file.identity, missing, !missing && age >= kTimestampGranularityNs,
              now + std::max(0LL, kSettledAfterNs - age), now, domain};
  }
  if (newlyRefused) reportTooLarge(path, file.identity.size);
  return domain;
}

void forgetCachedPreferenceFile(const std::string& path) noexcept {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.files.erase(path);
}

void forgetCachedPreferenceFiles() noexcept {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.files.clear();
}

void setPreferencesDiagnostic(PreferencesDiagnostic diagnostic) noexcept {
  gDiagnostic.store(diagnostic, std::memory_order_release);
}

}  // namespace tamsel::platform
