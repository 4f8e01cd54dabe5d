// The per-user preferences store: one JSON object per domain and scope, in files that the user
// (or the tamsel-defaults tool) edits.
//
//   current user, any host   $XDG_CONFIG_HOME/drevin/<domain>.json
//   current user, this host  $XDG_CONFIG_HOME/drevin/ByHost/<domain>.<hostname>.json
//   any user, any host       /etc/drevin/<domain>.json
//   any user, this host      no file: always empty
//
// An unset, empty or relative XDG_CONFIG_HOME means $HOME/.config (see homeDirectory() in
// ProcessFacts.h); without a home directory the current-user scopes are empty and not writable.
//
// Values keep their JSON kind: an integer in the range of int64_t is an I64 value (an integer
// beyond it is read as a Double), a number with a fraction or exponent a Double, true/false a
// Bool, a text a String, an array an Array and an object a Dictionary. JSON null has no value: a
// key holding it reads as absent, an array or object member holding it is left out.
//
// Each file is parsed once and kept, process-wide, until it changes: a look at the file (a stat:
// device, inode, size, modification and change times) parses it again only when one of them
// differs. A file, or a missing file, unchanged for a second is settled and looked at no more than
// once every 100 ms, so a read of an unchanged domain costs no system call: a change to a settled
// file is seen within 100 ms. A file changed (or removed) within the last second is looked at by
// every read, and one changed within the last few milliseconds is parsed again at the next, as
// the kernel's coarse timestamps could hide a second change. This process's own writes are seen
// at once. A PreferencesReading (a start-up or reset) looks at each file afresh, once.
//
// A missing, unreadable or malformed file, one whose top level is not an object, one nested deeper
// than 64 levels (its top-level object counts as one) and one larger than 4 MiB read as empty; the
// last is reported once through the diagnostic handler, until the file changes.
//
// Every function may be called from any thread and never throws. The functions marked
// TAMSEL_EXPORT are reached by the project's tests and tools; this header is not installed.
#ifndef TAMSEL_PLATFORM_PREFERENCES_H
#define TAMSEL_PLATFORM_PREFERENCES_H

#include <tamsel/common/Export.h>
#include <tamsel/common/PropertyValue.h>

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {

enum class PreferenceUser : uint8_t { Current, Any };
enum class PreferenceHost : uint8_t { Current, Any };

struct PreferenceScope {
  PreferenceUser user;
  PreferenceHost host;
};

// The order in which an application's value is looked up, most specific first.
inline constexpr std::array<PreferenceScope, 3> kAppSearchOrder{{
    {PreferenceUser::Current, PreferenceHost::Current},
    {PreferenceUser::Current, PreferenceHost::Any},
    {PreferenceUser::Any, PreferenceHost::Any},
}};

// The domain whose values apply to every application.
inline constexpr const char* kAnyApplicationDomain = ".GlobalPreferences";
// The conferencing engine's domain.
inline constexpr const char* kEngineDomain = "org.drevin.Korvo";

// The current application's domain: the program's name.
TAMSEL_EXPORT std::string currentApplicationDomain() noexcept;

// The file that holds (domain, scope); nullopt when the scope has no file (any user on this host,
// no home directory, no host name) or the domain cannot name a file (empty, or containing "/" or
// a NUL byte).
TAMSEL_EXPORT std::optional<std::string> preferencesFilePath(std::string_view domain,
                                                             PreferenceScope scope) noexcept;

// The value of key in exactly one scope, or null.
TAMSEL_EXPORT PropertyValueRef copyPreferenceValue(std::string_view key, std::string_view domain,
                                                   PreferenceScope scope) noexcept;

// The value of key for an application: the first found in the scopes of kAppSearchOrder, or null.
TAMSEL_EXPORT PropertyValueRef copyAppPreferenceValue(std::string_view key,
                                                      std::string_view domain) noexcept;

// The keys of one scope in the order of its file, keys without a value (JSON null) included.
TAMSEL_EXPORT std::vector<std::string> copyPreferenceKeyList(std::string_view domain,
                                                             PreferenceScope scope) noexcept;

// Every key with a value in one scope, in the order of its file; null only when memory runs out.
TAMSEL_EXPORT PropertyDictionaryRef copyPreferenceDomain(std::string_view domain,
                                                         PreferenceScope scope) noexcept;

// Pins what a thread reads: while one is alive on a thread, each (domain, scope) that thread reads
// is looked at once and then answered from memory, changes included. Nested readings share the
// outermost one. Scoped to one configuration read; never keep one alive across calls.
class TAMSEL_EXPORT PreferencesReading {
 public:
  PreferencesReading();
  ~PreferencesReading();
  PreferencesReading(const PreferencesReading&) = delete;
  PreferencesReading& operator=(const PreferencesReading&) = delete;

  struct Memo;

 private:
  std::unique_ptr<Memo> memo_;
};

// Receives the store's diagnostics (a file refused for its size). Installed once by the trace,
// which emits them; without one they are dropped. Called on the reading thread, without locks held.
using PreferencesDiagnostic = void (*)(const char* text);
TAMSEL_EXPORT void setPreferencesDiagnostic(PreferencesDiagnostic diagnostic) noexcept;

// Sets (value non-null) or removes (value null) key in the current user's file of domain for the
// given host scope. The file is replaced atomically (a temporary file in the same folder, then a
// rename) and keeps the order of its other keys; a new key goes last. Missing folders are created
// (mode 0700). Returns false, leaving the file as it was, when there is no such file (see
// preferencesFilePath), when an existing file cannot be read, is malformed or too large (rewriting
// it would lose what it holds), when the value cannot be written as JSON (a non-finite number, a text
// that is not UTF-8, nesting beyond the file's 64 levels) or when the file system
// refuses. Removing an absent key succeeds without
// touching the file. Writers in one process are serialised; writers in different processes are
// not, and the last rename wins.
TAMSEL_EXPORT bool setPreferenceValue(std::string_view key, PropertyValueRef value,
                                      std::string_view domain, PreferenceHost host) noexcept;
TAMSEL_EXPORT bool removePreferenceValue(std::string_view key, std::string_view domain,
                                         PreferenceHost host) noexcept;

}  // namespace tamsel::platform

#endif
