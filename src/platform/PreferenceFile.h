// Reading one preference file, and the process-wide cache of parsed files. Private to the
// preferences store.
#ifndef TAMSEL_PLATFORM_PREFERENCEFILE_H
#define TAMSEL_PLATFORM_PREFERENCEFILE_H

#include "platform/PreferenceJson.h"

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsel::platform {

// A preference file larger than this is refused (read as empty, never rewritten) with one
// diagnostic. Real files hold a few kilobytes; 4 MiB is far beyond any hand-edited one and
// still parses in well under a second.
inline constexpr std::size_t kMaxPreferenceFileBytes = std::size_t{4} << 20;

enum class FileState { Missing, Unusable, TooLarge, Loaded };

// What tells one version of a file from another without reading it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileIdentity of(const struct stat& status) noexcept;
  bool operator==(const FileIdentity& other) const noexcept;
};

struct PreferenceFileContents {
  FileState state = FileState::Missing;
  PreferenceJson object;  // an object when Loaded
  mode_t mode = 0;
  FileIdentity identity;
};

// Reads and parses the file at path. Whitespace alone is an empty object; a FIFO, a folder, a
// file over kMaxPreferenceFileBytes, malformed JSON or a top level that is no object are not Loaded.
// `repeated` as parsePreferenceJson takes it.
PreferenceFileContents readPreferenceFile(const std::string& path,
                                          RepeatedTopLevelKeys repeated = RepeatedTopLevelKeys::Merged);

// One file's keys and values, parsed once and shared by every reader until the file changes.
class PreferenceDomain {
 public:
  // Repeated members keep their first place and take their last value.
  explicit PreferenceDomain(const PreferenceJson& object);
  PreferenceDomain() = default;

  // In file order, keys holding JSON null included.
  const std::vector<std::string>& keys() const noexcept { return keys_; }
  // The value under key, or null.
  PropertyValueRef find(std::string_view key) const;
  // The keys with a value, in file order; built at the first call (few readers want it).
  PropertyDictionaryRef dictionary() const;

 private:
  std::vector<std::string> keys_;
  // Views into keys_; null for a key holding JSON null.
  std::unordered_map<std::string_view, PropertyValueRef> values_;
  mutable std::once_flag dictionaryOnce_;
  mutable PropertyDictionaryRef dictionary_;
};

// The parsed file at path: from the cache when its identity is unchanged, else read afresh. A
// file, or an absence, settled for a second is looked at (one stat) at most every 100 ms; one
// changed more recently, and every file when `lookNow`, is looked at on every call. An empty
// domain when the file is missing or not usable. A file refused for its size is reported once
// through the diagnostic handler (Preferences.h) until it changes. Thread-safe.
std::shared_ptr<const PreferenceDomain> cachedPreferenceDomain(const std::string& path, bool lookNow);

// Drops what the cache holds for one path (after a write of this process), or for every path.
void forgetCachedPreferenceFile(const std::string& path) noexcept;
void forgetCachedPreferenceFiles() noexcept;

}  // namespace tamsel::platform

#endif
