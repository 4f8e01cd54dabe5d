// The device registry's boot-options node on Linux: the kernel command line in /proc/cmdline.
#ifndef TAMSEL_PLATFORM_DEVICEREGISTRY_H
#define TAMSEL_PLATFORM_DEVICEREGISTRY_H

#include <optional>
#include <string>

namespace tamsel::platform {

struct BootOptions {
  bool nodeExists = false;            // the file could be opened
  std::string path;                   // the path that was tried
  std::optional<std::string> bootArguments;  // none for an empty command line
};

// Reads the boot options afresh; the trailing newline is not part of the arguments. Any thread.
BootOptions readBootOptions() noexcept;

}  // namespace tamsel::platform

#endif
