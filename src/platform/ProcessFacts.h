// Facts about the running process that the library reads from the platform.
//
// Any thread. The texts are built on every call; only allocation failure throws.
#ifndef TAMSEL_PLATFORM_PROCESSFACTS_H
#define TAMSEL_PLATFORM_PROCESSFACTS_H

#include <sys/types.h>

#include <optional>
#include <string>

namespace tamsel::platform {

// The program's name: the last path component of the name it was started with. Empty when the
// platform does not know it.
std::string programName();

// The machine's host name; empty when the platform does not give one.
std::string hostName();

// The process id.
pid_t processId() noexcept;

// The current user's home directory: $HOME when it is set and absolute, else the home directory
// of the user database entry of the real user id when that is absolute; nullopt when neither is.
std::optional<std::string> homeDirectory();

// The per-user temporary directory: $TMPDIR when it is set and absolute, else "/tmp". Read
// afresh at every call.
std::string temporaryDirectory();

}  // namespace tamsel::platform

#endif
