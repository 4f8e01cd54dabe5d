// tamsel-defaults: reads and edits the preference files of the current user, so that a setting
// such as QzTraceErrorLogLevel can be given to one application without editing JSON by hand.

#include "common/AsciiCase.h"
#include "platform/Preferences.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using tamsel::PropertyValue;
using tamsel::PropertyValueRef;
using namespace tamsel::platform;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // absent key, unwritable file
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: tamsel-defaults [-host] read <domain> [<key>]\n"
    "       tamsel-defaults [-host] read-type <domain> <key>\n"
    "       tamsel-defaults [-host] write <domain> <key> [-string|-int|-float|-bool] <value>\n"
    "       tamsel-defaults [-host] delete <domain> <key>\n"
    "       tamsel-defaults [-host] list <domain>\n"
    "       tamsel-defaults [-host] path <domain>\n"
    "\n"
    "Edits the current user's preferences of <domain>: the program's name for one application,\n"
    "org.drevin.Korvo for the conferencing engine, .GlobalPreferences for every application.\n"
    "-host uses the file for this host only. A value without a type is written as a string\n"
    "(-string for a text that looks like a type option); -bool takes yes/no, true/false or 1/0.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "tamsel-defaults: %s\n", message.c_str());
  return kExitFailed;
}

template <typename Number>
std::optional<Number> parseWhole(std::string_view text) {
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<bool> parseBool(std::string_view text) {
  std::string lower = tamsel::asciiLowerCased(text);
  if (lower == "yes" || lower == "true" || lower == "1") return true;
  if (lower == "no" || lower == "false" || lower == "0") return false;
  return std::nullopt;
}

bool isTypeOption(std::string_view arg) {
  return arg == "-string" || arg == "-int" || arg == "-float" || arg == "-bool";
}

// The value of `write`'s arguments: [type] value. Null when they do not form one; a type option
// without a value is a forgotten value, not the text "-int".
PropertyValueRef parseTypedValue(std::span<const std::string_view> args) {
  if (args.size() == 1) return isTypeOption(args[0]) ? nullptr : PropertyValue::string(std::string(args[0]));
  if (args.size() != 2) return nullptr;
  std::string_view type = args[0];
  std::string_view text = args[1];
  if (type == "-string") return PropertyValue::string(std::string(text));
  if (type == "-int") {
    if (auto number = parseWhole<int64_t>(text)) return PropertyValue::i64(*number);
  } else if (type == "-float") {
    if (auto number = parseWhole<double>(text); number && std::isfinite(*number)) return PropertyValue::f64(*number);
  } else if (type == "-bool") {
    if (auto flag = parseBool(text)) return PropertyValue::boolean(*flag);
  }
  return nullptr;
}

const char* kindName(PropertyValue::Kind kind) {
  switch (kind) {
    case PropertyValue::Kind::Bool:
      return "boolean";
    case PropertyValue::Kind::Float:
    case PropertyValue::Kind::Double:
      return "float";
    case PropertyValue::Kind::String:
      return "string";
    case PropertyValue::Kind::Array:
      return "array";
    case PropertyValue::Kind::Dictionary:
      return "dictionary";
    default:
      return "integer";
  }
}

std::string fileOf(std::string_view domain, PreferenceScope scope) {
  return preferencesFilePath(domain, scope).value_or("(no file)");
}

std::string noKey(std::string_view domain, std::string_view key) {
  return "no key \"" + std::string(key) + "\" in domain " + std::string(domain);
}

bool hasKey(std::string_view domain, PreferenceScope scope, std::string_view key) {
  for (const std::string& existing : copyPreferenceKeyList(domain, scope)) {
    if (existing == key) return true;
  }
  return false;
}

int run(std::span<const std::string_view> args) {
  PreferenceScope scope{PreferenceUser::Current, PreferenceHost::Any};
  if (!args.empty() && args[0] == "-host") {
    scope.host = PreferenceHost::Current;
    args = args.subspan(1);
  }
  if (args.size() < 2) return usage();
  std::string_view command = args[0];
  std::string_view domain = args[1];
  auto rest = args.subspan(2);
  if (!preferencesFilePath(domain, scope)) {
    return failure("no preference file for domain \"" + std::string(domain) +
                   "\" (a domain cannot contain \"/\"; the current user needs a home directory)");
  }

  if (command == "read" && rest.empty()) {
    std::printf("%s\n", copyPreferenceDomain(domain, scope)->description().c_str());
    return kExitOk;
  }
  if ((command == "read" || command == "read-type") && rest.size() == 1) {
    PropertyValueRef value = copyPreferenceValue(rest[0], domain, scope);
    if (value == nullptr) return failure(noKey(domain, rest[0]));
    std::printf("%s\n", command == "read" ? value->description().c_str() : kindName(value->kind()));
    return kExitOk;
  }
  if (command == "write" && rest.size() >= 2) {
    PropertyValueRef value = parseTypedValue(rest.subspan(1));
    if (value == nullptr) return usage();
    if (!setPreferenceValue(rest[0], value, domain, scope.host)) {
      return failure("could not write " + fileOf(domain, scope) +
                     " (unreadable or malformed file, text not UTF-8, or no permission)");
    }
    return kExitOk;
  }
  if (command == "delete" && rest.size() == 1) {
    if (!hasKey(domain, scope, rest[0])) return failure(noKey(domain, rest[0]));
    if (!removePreferenceValue(rest[0], domain, scope.host)) return failure("could not write " + fileOf(domain, scope));
    return kExitOk;
  }
  if (command == "list" && rest.empty()) {
    for (const std::string& key : copyPreferenceKeyList(domain, scope)) std::printf("%s\n", key.c_str());
    return kExitOk;
  }
  if (command == "path" && rest.empty()) {
    std::printf("%s\n", fileOf(domain, scope).c_str());
    return kExitOk;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return run(args);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}
