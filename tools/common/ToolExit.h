// What the command-line tools share about ending: their exit statuses, the message of a mistake
// in the arguments, and the guard that turns an escaping exception into a message.
#ifndef TAMSEL_TOOLS_COMMON_TOOLEXIT_H
#define TAMSEL_TOOLS_COMMON_TOOLEXIT_H

#include <cstdio>
#include <exception>
#include <string>

namespace tamsel::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the work could not be done
inline constexpr int kExitUsage = 2;   // a mistake in the arguments

// A mistake in the arguments: its own message, then where the usage is.
inline int usageError(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the usage.\n", tool, message.c_str(), tool);
  return kExitUsage;
}

inline int failure(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return kExitFailed;
}

// Runs a tool's body; an exception that escapes it (out of memory) ends the tool with its text.
template <class Body>
int runGuarded(const char* tool, Body body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return failure(tool, error.what());
  }
}

}  // namespace tamsel::tools

#endif
