#include "platform/CommaLocale.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

// glibc's newlocale keeps the search path it builds from LOCPATH (once per process here).
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace tamsel::testing {
namespace {

bool runLocaledef(const std::string& output) {
  const char* argv[] = {"localedef", "-i", "de_DE", "-f", "ISO-8859-1", output.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

locale_t makeCommaLocale() {
  std::string folder = (std::filesystem::temp_directory_path() / "tamsel-locale-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return static_cast<locale_t>(nullptr);
  locale_t locale = static_cast<locale_t>(nullptr);
  if (runLocaledef(folder + "/de_DE.ISO-8859-1")) {
    // newlocale reads LOCPATH when it is called; the loaded data outlives the files.
    setenv("LOCPATH", folder.c_str(), 1);
    locale = newlocale(LC_ALL_MASK, "de_DE.ISO-8859-1", static_cast<locale_t>(nullptr));
    unsetenv("LOCPATH");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return locale;
}

}  // namespace

locale_t commaDecimalLocale() {
  static const locale_t locale = makeCommaLocale();
  return locale;
}

}  // namespace tamsel::testing
