#include "platform/Preferences.h"

#include "common/FileDescriptor.h"
#include "platform/PreferenceFile.h"
#include "platform/PreferencesTesting.h"
#include "platform/ProcessFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tamsel::platform {

struct PreferencesReading::Memo {
  std::unordered_map<std::string, std::shared_ptr<const PreferenceDomain>> domains;
};

namespace {

constexpr const char* kDefaultSystemFolder = "/etc/drevin";

struct Seams {
  std::mutex mutex;
  std::optional<std::string> systemFolder;
  std::optional<std::string> hostName;
  std::string systemHost;  // the system's, as last read
  std::optional<long long> systemHostReadAt;
};

Seams& seams() {
  static Seams* instance = new Seams;  // never destroyed: may be read while the process exits
  return *instance;
}

thread_local PreferencesReading::Memo* tReading = nullptr;

std::string systemFolder() {
  Seams& s = seams();
  std::lock_guard lock(s.mutex);
  return s.systemFolder.value_or(kDefaultSystemFolder);
}

// The system's host name is read again at most once a second: every read of a this-host file
// needs it, and asking the kernel costs a system call.
constexpr long long kHostNameLifetimeNs = 1'000'000'000;

long long monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

std::string hostName() {
  Seams& s = seams();
  std::lock_guard lock(s.mutex);
  if (s.hostName) return *s.hostName;
  const long long now = monotonicNs();
  if (!s.systemHostReadAt || now - *s.systemHostReadAt >= kHostNameLifetimeNs) {
    s.systemHost = platform::hostName();
    s.systemHostReadAt = now;
  }
  return s.systemHost;
}

// A text that can be used as (part of) one path component.
bool isFileNameComponent(std::string_view text) {
  return !text.empty() && text.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::optional<std::string> userFolder() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome != nullptr && configHome[0] == '/') return std::string(configHome) + "/drevin";
  std::optional<std::string> home = homeDirectory();
  if (!home) return std::nullopt;
  return *home + "/.config/drevin";
}

std::optional<std::string> filePath(std::string_view domain, PreferenceScope scope) {
  if (!isFileNameComponent(domain)) return std::nullopt;
  if (scope.user == PreferenceUser::Any) {
    if (scope.host == PreferenceHost::Current) return std::nullopt;
    return systemFolder() + "/" + std::string(domain) + ".json";
  }
  std::optional<std::string> folder = userFolder();
  if (!folder) return std::nullopt;
  if (scope.host == PreferenceHost::Any) return *folder + "/" + std::string(domain) + ".json";
  std::string host = hostName();
  if (!isFileNameComponent(host)) return std::nullopt;
  return *folder + "/ByHost/" + std::string(domain) + "." + host + ".json";
}

// Creates the missing folders of path's parent, each with mode 0700.
bool createParentFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

void syncFolderOf(const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/'));
  FileDescriptor fd(::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Writes text to a new file beside path and renames it over path, so that a reader sees either
// the old or the new contents. mode 0 lets the umask decide.
bool replaceFile(const std::string& path, std::string_view text, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temporary = path + ".tmp." + std::to_string(processId()) + "." +
                            std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;  // left behind by an earlier process with our pid
      return false;
    }
    bool written = (mode == 0 || ::fchmod(fd.get(), mode) == 0) && writeAll(fd.get(), text) &&
                   ::fsync(fd.get()) == 0;
    written = fd.close() && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
      ::unlink(temporary.c_str());
      return false;
    }
    syncFolderOf(path);
    return true;
  }
  return false;
}

std::mutex& writeMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

bool writeValue(std::string_view key, const PropertyValueRef& value, std::string_view domain,
                PreferenceHost host) {
  std::optional<std::string> path = filePath(domain, {PreferenceUser::Current, host});
  if (!path) return false;
  std::lock_guard lock(writeMutex());
  PreferenceFileContents file = readPreferenceFile(*path);
  if (file.state == FileState::Missing) {
    file.object = PreferenceJson::object();
  } else if (file.state != FileState::Loaded) {
    return false;
  }

  std::string name(key);
  if (value != nullptr) {
    PreferenceJson encoded;
    if (!preferenceJsonFromValue(*value, encoded, /*depth=*/1)) return false;  // the file's object is level 1
    file.object[name] = std::move(encoded);  // an existing key keeps its place
  } else {
    if (!file.object.contains(name)) return true;
    file.object.erase(name);
  }
  std::string text;
  try {
    text = file.object.dump(2) + "\n";
  } catch (const PreferenceJson::exception&) {
    return false;  // a text that is not UTF-8
  }
  const bool written = createParentFolders(*path) && replaceFile(*path, text, file.mode);
  forgetCachedPreferenceFile(*path);  // this process reads what it wrote at once
  return written;
}

// The parsed file of (domain, scope); null when the scope has no file. Inside a PreferencesReading
// each file is looked at once.
std::shared_ptr<const PreferenceDomain> domainOf(std::string_view domain, PreferenceScope scope) {
  std::string memoKey;
  if (tReading != nullptr) {
    memoKey.append(domain).push_back('\0');
    memoKey.push_back(static_cast<char>('0' + static_cast<int>(scope.user) * 2 + static_cast<int>(scope.host)));
    auto found = tReading->domains.find(memoKey);
    if (found != tReading->domains.end()) return found->second;
  }
  std::optional<std::string> path = filePath(domain, scope);
  // A reading (a start-up or reset) looks at every file afresh, once.
  std::shared_ptr<const PreferenceDomain> parsed = path ? cachedPreferenceDomain(*path, tReading != nullptr) : nullptr;
  if (tReading != nullptr) tReading->domains.emplace(std::move(memoKey), parsed);
  return parsed;
}

}  // namespace

std::string currentApplicationDomain() noexcept {
  try {
    return programName();
  } catch (...) {
    return {};
  }
}

std::optional<std::string> preferencesFilePath(std::string_view domain, PreferenceScope scope) noexcept {
  try {
    return filePath(domain, scope);
  } catch (...) {
    return std::nullopt;
  }
}

PropertyValueRef copyPreferenceValue(std::string_view key, std::string_view domain,
                                     PreferenceScope scope) noexcept {
  try {
    std::shared_ptr<const PreferenceDomain> parsed = domainOf(domain, scope);
    if (parsed == nullptr) return nullptr;
    return parsed->find(key);
  } catch (...) {
    return nullptr;
  }
}

PropertyValueRef copyAppPreferenceValue(std::string_view key, std::string_view domain) noexcept {
  for (PreferenceScope scope : kAppSearchOrder) {
    if (PropertyValueRef value = copyPreferenceValue(key, domain, scope)) return value;
  }
  return nullptr;
}

std::vector<std::string> copyPreferenceKeyList(std::string_view domain, PreferenceScope scope) noexcept {
  try {
    std::shared_ptr<const PreferenceDomain> parsed = domainOf(domain, scope);
    return parsed == nullptr ? std::vector<std::string>{} : parsed->keys();
  } catch (...) {
    return {};
  }
}

PropertyDictionaryRef copyPreferenceDomain(std::string_view domain, PreferenceScope scope) noexcept {
  try {
    std::shared_ptr<const PreferenceDomain> parsed = domainOf(domain, scope);
    return parsed == nullptr ? PropertyDictionary::make() : parsed->dictionary();
  } catch (...) {
    return nullptr;
  }
}

PreferencesReading::PreferencesReading() {
  if (tReading != nullptr) return;  // an outer reading already holds the files
  try {
    memo_ = std::make_unique<Memo>();
    tReading = memo_.get();
  } catch (...) {
    // Without memory for the memo every read looks at its file again.
  }
}

PreferencesReading::~PreferencesReading() {
  if (memo_ != nullptr) tReading = nullptr;
}

bool setPreferenceValue(std::string_view key, PropertyValueRef value, std::string_view domain,
                        PreferenceHost host) noexcept {
  try {
    return writeValue(key, value, domain, host);
  } catch (...) {
    return false;
  }
}

bool removePreferenceValue(std::string_view key, std::string_view domain, PreferenceHost host) noexcept {
  return setPreferenceValue(key, nullptr, domain, host);
}

}  // namespace tamsel::platform

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setPreferencesSystemFolder(std::optional<std::string> folder) {
  platform::Seams& s = platform::seams();
  std::lock_guard lock(s.mutex);
  s.systemFolder = std::move(folder);
}

void setPreferencesHostName(std::optional<std::string> hostName) {
  platform::Seams& s = platform::seams();
  std::lock_guard lock(s.mutex);
  s.hostName = std::move(hostName);
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
