#include "platform/Preferences.h"

#include "platform/PreferencesTesting.h"
#include "platform/ProcessFacts.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

namespace tamsel::platform {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kDefaultSystemFolder = "/etc/drevin";
// Bounds every recursion over a value (the JSON parser's included); real preference files are a
// few levels deep.
constexpr int kMaxDepth = 64;

struct Seams {
  std::mutex mutex;
  std::optional<std::string> systemFolder;
  std::optional<std::string> hostName;
};

Seams& seams() {
  static Seams* instance = new Seams;  // never destroyed: may be read while the process exits
  return *instance;
}

std::string systemFolder() {
  Seams& s = seams();
  std::lock_guard lock(s.mutex);
  return s.systemFolder.value_or(kDefaultSystemFolder);
}

std::string hostName() {
  {
    Seams& s = seams();
    std::lock_guard lock(s.mutex);
    if (s.hostName) return *s.hostName;
  }
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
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

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now and reports whether the close succeeded (it can report a failed write-back).
  bool close() noexcept {
    int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

enum class FileState { Missing, Unusable, Loaded };

struct LoadedFile {
  FileState state = FileState::Missing;
  Json object;
  mode_t mode = 0;
};

bool readAll(int fd, std::string& text) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// True when no array or object in text is nested deeper than kMaxDepth. Checked before parsing,
// because the parser and the value's copies recurse once per level.
bool nestingWithinLimit(std::string_view text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

LoadedFile loadFile(const std::string& path) {
  LoadedFile file;
  // Non-blocking so that a FIFO in place of the file cannot stall the caller.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    file.state = (errno == ENOENT || errno == ENOTDIR) ? FileState::Missing : FileState::Unusable;
    return file;
  }
  struct stat status {};
  std::string text;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !readAll(fd.get(), text)) {
    file.state = FileState::Unusable;
    return file;
  }
  file.mode = status.st_mode & 07777;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    file.object = Json::object();  // an empty file is an empty domain, not a malformed one
  } else {
    if (nestingWithinLimit(text)) file.object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!file.object.is_object()) {
      file.state = FileState::Unusable;
      return file;
    }
  }
  file.state = FileState::Loaded;
  return file;
}

std::optional<Json> loadObject(std::string_view domain, PreferenceScope scope) {
  std::optional<std::string> path = filePath(domain, scope);
  if (!path) return std::nullopt;
  LoadedFile file = loadFile(*path);
  if (file.state != FileState::Loaded) return std::nullopt;
  return std::move(file.object);
}

PropertyValueRef toValue(const Json& json) {
  switch (json.type()) {
    case Json::value_t::boolean:
      return PropertyValue::boolean(json.get<bool>());
    case Json::value_t::number_integer:
      return PropertyValue::i64(json.get<int64_t>());
    case Json::value_t::number_unsigned: {
      auto value = json.get<uint64_t>();
      if (value <= static_cast<uint64_t>(INT64_MAX)) return PropertyValue::i64(static_cast<int64_t>(value));
      return PropertyValue::f64(static_cast<double>(value));
    }
    case Json::value_t::number_float:
      return PropertyValue::f64(json.get<double>());
    case Json::value_t::string:
      return PropertyValue::string(json.get<std::string>());
    case Json::value_t::array: {
      PropertyArray values;
      for (const Json& element : json) {
        if (PropertyValueRef value = toValue(element)) values.push_back(std::move(value));
      }
      return PropertyValue::array(std::move(values));
    }
    case Json::value_t::object: {
      std::vector<PropertyDictionary::Entry> entries;
      for (const auto& [key, member] : json.items()) {
        if (PropertyValueRef value = toValue(member)) entries.emplace_back(key, std::move(value));
      }
      return PropertyValue::dictionary(PropertyDictionary::make(std::move(entries)));
    }
    default:  // null, binary, discarded
      return nullptr;
  }
}

bool toJson(const PropertyValue& value, Json& out, int depth) {
  switch (value.kind()) {
    case PropertyValue::Kind::Bool:
      out = value.boolValue().value_or(false);
      return true;
    case PropertyValue::Kind::U8:
    case PropertyValue::Kind::U16:
    case PropertyValue::Kind::U32:
    case PropertyValue::Kind::I32:
    case PropertyValue::Kind::I64:
      out = value.integerValue().value_or(0);
      return true;
    case PropertyValue::Kind::Float:
    case PropertyValue::Kind::Double: {
      double number = value.doubleValue().value_or(0.0);
      if (!std::isfinite(number)) return false;  // JSON has no spelling for them
      out = number;
      return true;
    }
    case PropertyValue::Kind::String:
      out = *value.stringValue();
      return true;
    case PropertyValue::Kind::Array: {
      if (depth >= kMaxDepth) return false;
      out = Json::array();
      for (const PropertyValueRef& element : *value.arrayValue()) {
        Json encoded;
        if (element == nullptr || !toJson(*element, encoded, depth + 1)) return false;
        out.push_back(std::move(encoded));
      }
      return true;
    }
    case PropertyValue::Kind::Dictionary: {
      if (depth >= kMaxDepth) return false;
      out = Json::object();
      for (const auto& [key, member] : *value.dictionaryValue()) {
        Json encoded;
        if (member == nullptr || !toJson(*member, encoded, depth + 1)) return false;
        out[key] = std::move(encoded);
      }
      return true;
    }
  }
  return false;
}

// Creates the missing folders of path's parent, each with mode 0700.
bool createParentFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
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
  LoadedFile file = loadFile(*path);
  if (file.state == FileState::Unusable) return false;
  if (file.state == FileState::Missing) file.object = Json::object();

  std::string name(key);
  if (value != nullptr) {
    Json encoded;
    if (!toJson(*value, encoded, /*depth=*/1)) return false;  // the file's object is level 1
    file.object[name] = std::move(encoded);  // an existing key keeps its place
  } else {
    if (!file.object.contains(name)) return true;
    file.object.erase(name);
  }
  std::string text;
  try {
    text = file.object.dump(2) + "\n";
  } catch (const Json::exception&) {
    return false;  // a text that is not UTF-8
  }
  return createParentFolders(*path) && replaceFile(*path, text, file.mode);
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
    std::optional<Json> object = loadObject(domain, scope);
    if (!object) return nullptr;
    auto found = object->find(std::string(key));
    return found == object->end() ? nullptr : toValue(*found);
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
    std::vector<std::string> keys;
    if (std::optional<Json> object = loadObject(domain, scope)) {
      keys.reserve(object->size());
      for (const auto& [key, value] : object->items()) keys.push_back(key);
    }
    return keys;
  } catch (...) {
    return {};
  }
}

PropertyDictionaryRef copyPreferenceDomain(std::string_view domain, PreferenceScope scope) noexcept {
  try {
    std::optional<Json> object = loadObject(domain, scope);
    PropertyValueRef value = object ? toValue(*object) : nullptr;
    return value != nullptr ? value->dictionaryRef() : PropertyDictionary::make();
  } catch (...) {
    return nullptr;
  }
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
