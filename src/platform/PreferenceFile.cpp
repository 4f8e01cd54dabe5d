#include "platform/PreferenceFile.h"

#include "common/FileDescriptor.h"
#include "platform/Preferences.h"

#include <fcntl.h>
#include <unistd.h>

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
// Distinct files the cache keeps; beyond it the cache starts over (callers read a handful).
constexpr std::size_t kMaxCachedFiles = 64;

std::atomic<PreferencesDiagnostic> gDiagnostic{nullptr};


// Reads at most `limit` bytes more than text holds; false on a read error or when the file
// holds more than limit.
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

bool changedRecently(const FileIdentity& identity) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long newest = std::max(nanoseconds(identity.modified), nanoseconds(identity.changed));
  return nanoseconds(now) - newest < kTimestampGranularityNs;
}

struct CachedFile {
  FileIdentity identity;
  bool trusted = false;  // false: read again at the next call even if the identity is the same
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
  static const auto* empty = new std::shared_ptr<const PreferenceDomain>(
      std::make_shared<PreferenceDomain>(PreferenceDomain{{}, {}, PropertyDictionary::make()}));
  return *empty;
}

std::shared_ptr<const PreferenceDomain> parsedDomain(const PreferenceJson& object) {
  auto domain = std::make_shared<PreferenceDomain>();
  domain->keys.reserve(object.size());
  domain->values.reserve(object.size());
  std::vector<PropertyDictionary::Entry> entries;
  entries.reserve(object.size());
  for (const auto& [key, member] : object.items()) {
    domain->keys.push_back(key);
    if (PropertyValueRef value = preferenceValueFromJson(member)) {
      domain->values.emplace(key, value);
      entries.emplace_back(key, std::move(value));
    }
  }
  domain->dictionary = PropertyDictionary::make(std::move(entries));
  return domain;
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

FileIdentity FileIdentity::of(const struct stat& status) noexcept {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool FileIdentity::operator==(const FileIdentity& other) const noexcept {
  return device == other.device && inode == other.inode && size == other.size &&
         nanoseconds(modified) == nanoseconds(other.modified) && nanoseconds(changed) == nanoseconds(other.changed);
}

PreferenceFileContents readPreferenceFile(const std::string& path) {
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
    std::optional<PreferenceJson> parsed = parsePreferenceJson(text);
    if (!parsed || !parsed->is_object()) {
      file.state = FileState::Unusable;
      return file;
    }
    file.object = std::move(*parsed);
  }
  file.state = FileState::Loaded;
  return file;
}

std::shared_ptr<const PreferenceDomain> cachedPreferenceDomain(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return emptyDomain();
  const FileIdentity seen = FileIdentity::of(status);
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    auto found = c.files.find(path);
    if (found != c.files.end() && found->second.trusted && found->second.identity == seen) return found->second.domain;
  }
  PreferenceFileContents file = readPreferenceFile(path);
  std::shared_ptr<const PreferenceDomain> domain =
      file.state == FileState::Loaded ? parsedDomain(file.object) : emptyDomain();
  bool newlyRefused = file.state == FileState::TooLarge;
  {
    std::lock_guard lock(c.mutex);
    if (c.files.size() >= kMaxCachedFiles && c.files.find(path) == c.files.end()) c.files.clear();
    CachedFile& cached = c.files[path];
    if (newlyRefused && cached.domain == emptyDomain() && cached.identity == file.identity) newlyRefused = false;
    cached = {file.identity, file.state != FileState::Missing && !changedRecently(file.identity), domain};
  }
  if (newlyRefused) reportTooLarge(path, file.identity.size);
  return domain;
}

void setPreferencesDiagnostic(PreferencesDiagnostic diagnostic) noexcept {
  gDiagnostic.store(diagnostic, std::memory_order_release);
}

}  // namespace tamsel::platform
