// tamsel-defaults: reads and edits the preference files of the current user, so that a setting
// such as QzTraceErrorLogLevel can be given to one application without editing JSON by hand.

#include "common/AsciiCase.h"
#include "platform/Preferences.h"
#include "trace/ConfigurationKeys.h"
#include "ToolExit.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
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

using tamsel::tools::kExitOk;
constexpr const char* kTool = "tamsel-defaults";

// Must be kept in step with argumentsOf, isTypeOption and the options that run() accepts.
constexpr const char* kUsage =
    "usage: tamsel-defaults [-host] [-force] read <domain> [<key>]\n"
    "       tamsel-defaults [-host] [-force] read-type <domain> <key>\n"
    "       tamsel-defaults [-host] [-force] write <domain> <key> [-string|-int|-float|-bool] <value>\n"
    "       tamsel-defaults [-host] [-force] delete <domain> <key>\n"
    "       tamsel-defaults [-host] [-force] list <domain>\n"
    "       tamsel-defaults [-host] [-force] path <domain>\n"
    "       tamsel-defaults --help\n"
    "\n"
    "Edits the current user's preferences of <domain>: the program's name for one application,\n"
    "org.drevin.Korvo for the conferencing engine, .GlobalPreferences for every application.\n"
    "-host uses the file for this host only. A value without a type is written as a string\n"
    "(-string for a text that looks like a type option); -bool takes yes/no, true/false or 1/0.\n"
    "A value the trace would misread (a level name that names no level, an unknown QzTrace key,\n"
    "a refused log-file template) is not written: -force writes it anyway.\n";

constexpr const char* kCommands = "read, read-type, write, delete, list, path";

int usageError(const std::string& message) { return tamsel::tools::usageError(kTool, message); }
// An absent key, an unwritable file, a value the trace would misread.
int failure(const std::string& message) { return tamsel::tools::failure(kTool, message); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Converts the text only if all of it is a number: "12" gives 12, while "12x", " 12", "+12" and an
// empty text give nothing. A number too large for the type is refused as well, not clamped.
template <typename Number>
std::optional<Number> parseWhole(std::string_view text) {
  Number number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Case does not matter, so "YES" and "True" are taken. Other words give nothing rather than false,
// which lets the caller report them.
std::optional<bool> parseBool(std::string_view text) {
  std::string lower = tamsel::asciiLowerCased(text);
  if (lower == "yes" || lower == "true" || lower == "1") return true;
  if (lower == "no" || lower == "false" || lower == "0") return false;
  return std::nullopt;
}

bool isTypeOption(std::string_view arg) {
  return arg == "-string" || arg == "-int" || arg == "-float" || arg == "-bool";
}

// The value of `write`'s arguments, [type] value, or what is wrong with them. A type option
// without a value is a forgotten value, not the text "-int".
struct TypedValue {
  // Null exactly when `mistake` is set; write() tests this pointer to tell the two outcomes apart.
  PropertyValueRef value;
  std::string mistake;
};
// Needs at least one argument, which run() ensures by calling write only with a key and something
// after it. One argument is an untyped value, two are a type and its value.
TypedValue parseTypedValue(std::span<const std::string_view> args) {
  if (args.size() == 1) {
    if (isTypeOption(args[0])) return {nullptr, std::string(args[0]) + " needs a value after it"};
    // A lone argument with a leading dash is taken for a mistyped type unless it reads as a
    // number. So "-5" is stored as the string "-5" and a single "-" as itself, but "-integer" is
    // refused.
    if (args[0].size() > 1 && args[0][0] == '-' && !parseWhole<double>(args[0])) {
      return {nullptr, "unknown type " + quoted(args[0]) + " (-string, -int, -float or -bool)"};
    }
    return {PropertyValue::string(std::string(args[0])), {}};
  }
  if (args.size() > 2) return {nullptr, "write takes one value; " + quoted(args[2]) + " is one too many"};
  std::string_view type = args[0];
  std::string_view text = args[1];
  if (type == "-string") return {PropertyValue::string(std::string(text)), {}};
  if (type == "-int") {
    if (auto number = parseWhole<int64_t>(text)) return {PropertyValue::i64(*number), {}};
    return {nullptr, quoted(text) + " is no whole number of 64 bits (-int)"};
  }
  if (type == "-float") {
    // from_chars also reads "inf" and "nan", so the finite test is needed to keep them out.
    if (auto number = parseWhole<double>(text); number && std::isfinite(*number)) return {PropertyValue::f64(*number), {}};
    return {nullptr, quoted(text) + " is no finite number (-float)"};
  }
  if (type == "-bool") {
    if (auto flag = parseBool(text)) return {PropertyValue::boolean(*flag), {}};
    return {nullptr, quoted(text) + " is no boolean (-bool takes yes/no, true/false or 1/0)"};
  }
  if (type.starts_with("-")) return {nullptr, "unknown type " + quoted(type) + " (-string, -int, -float or -bool)"};
  // Two words without a type are most likely one unquoted text: for hello world the message names
  // "world" as the surplus one.
  return {nullptr, "write takes one value; " + quoted(text) + " is one too many (quote a text with blanks)"};
}

// Float and Double share one name. Kinds without a case are called integer, so a new kind that is
// not an integer needs a case here.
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

// For messages and the path command; run() has already turned away a domain without a file, so the
// placeholder is only a fallback.
std::string fileOf(std::string_view domain, PreferenceScope scope) {
  return preferencesFilePath(domain, scope).value_or("(no file)");
}

std::string noKey(std::string_view domain, std::string_view key) {
  return "no key \"" + std::string(key) + "\" in domain " + std::string(domain);
}

// Lets delete report an absent key as a failure instead of writing the file for nothing. The
// comparison is exact, including case.
bool hasKey(std::string_view domain, PreferenceScope scope, std::string_view key) {
  for (const std::string& existing : copyPreferenceKeyList(domain, scope)) {
    if (existing == key) return true;
  }
  return false;
}

// The arguments each command takes after the domain, for its message when they are wrong.
const char* argumentsOf(std::string_view command) {
  if (command == "read") return "read takes a domain and at most one key";
  if (command == "read-type") return "read-type needs a domain and a key";
  if (command == "write") return "write needs a domain, a key and a value";
  if (command == "delete") return "delete needs a domain and a key";
  if (command == "list") return "list takes a domain only";
  if (command == "path") return "path takes a domain only";
  return nullptr;
}

// Parses the value first, then checks what the trace would make of it, and only then touches the
// file. A malformed argument is thus a usage error, while a refused value or a failed write is a
// failure.
int write(std::string_view domain, PreferenceScope scope, std::string_view key, std::span<const std::string_view> valueArgs,
          bool force) {
  TypedValue typed = parseTypedValue(valueArgs);
  if (typed.value == nullptr) return usageError(typed.mistake);
  // The check sees the typed value's description, not the argument as typed: for -bool yes it is
  // given the text of the boolean, not "yes".
  const std::string problem = tamsel::trace::configurationValueProblem(key, typed.value->description());
  if (!problem.empty() && !force) return failure("not written: " + problem + ". -force writes it anyway.");
  // Reached with a problem only under -force: the value is still written, and the warning goes to
  // standard error.
  if (!problem.empty()) std::fprintf(stderr, "tamsel-defaults: warning: %s.\n", problem.c_str());
  if (!setPreferenceValue(key, typed.value, domain, scope.host)) {
    return failure("could not write " + fileOf(domain, scope) +
                   " (unreadable or malformed file, text not UTF-8, or no permission)");
  }
  return kExitOk;
}

// Takes the options, then the command and its domain, then branches on the command and the number
// of arguments left. A branch whose count does not fit is passed over, so wrong counts fall
// through to the usage error at the end.
int run(std::span<const std::string_view> args) {
  PreferenceScope scope{PreferenceUser::Current, PreferenceHost::Any};
  bool force = false;
  // Options are read only in front of the command. A dash argument after it, such as -int, stays
  // in place for the command itself.
  for (; !args.empty() && args[0].starts_with("-"); args = args.subspan(1)) {
    if (args[0] == "--help" || args[0] == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (args[0] == "-host") {
      scope.host = PreferenceHost::Current;
    } else if (args[0] == "-force") {
      force = true;
    } else {
      return usageError("unknown option " + quoted(args[0]) + " (-host, -force, --help)");
    }
  }
  if (args.empty()) return usageError(std::string("no command given (") + kCommands + ")");
  std::string_view command = args[0];
  const char* expected = argumentsOf(command);
  if (expected == nullptr) return usageError("unknown command " + quoted(command) + " (" + kCommands + ")");
  // Every command takes a domain, so this holds for all of them and makes args[1] and subspan(2)
  // below valid.
  if (args.size() < 2) return usageError(expected);
  std::string_view domain = args[1];
  auto rest = args.subspan(2);
  // Done before the commands so that a bad domain gets one clear message, and not a missing key or
  // a failed write later on.
  if (!preferencesFilePath(domain, scope)) {
    return failure("no preference file for domain \"" + std::string(domain) +
                   "\" (a domain cannot contain \"/\"; the current user needs a home directory)");
  }

  if (command == "read" && rest.empty()) {
    std::printf("%s\n", copyPreferenceDomain(domain, scope)->description().c_str());
    return kExitOk;
  }
  // One lookup serves both commands; only the printed part differs, the value's description or the
  // name of its kind.
  if ((command == "read" || command == "read-type") && rest.size() == 1) {
    PropertyValueRef value = copyPreferenceValue(rest[0], domain, scope);
    if (value == nullptr) return failure(noKey(domain, rest[0]));
    std::printf("%s\n", command == "read" ? value->description().c_str() : kindName(value->kind()));
    return kExitOk;
  }
  // At least two arguments here means a key and one or more for the value; parseTypedValue relies
  // on that and reports any surplus.
  if (command == "write" && rest.size() >= 2) return write(domain, scope, rest[0], rest.subspan(1), force);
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
  // The command is known but its argument count matched no branch, as with list and a domain plus
  // a key.
  return usageError(expected);
}

}  // namespace

int main(int argc, char** argv) {
  return tamsel::tools::runGuarded(kTool, [&] {
    // The views point into argv, which outlives the run, so no argument text is copied.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return run(args);
  });
}
