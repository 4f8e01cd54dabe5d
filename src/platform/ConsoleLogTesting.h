// Test seam of the console log: capture of the lines written.
#ifndef TAMSEL_PLATFORM_CONSOLELOGTESTING_H
#define TAMSEL_PLATFORM_CONSOLELOGTESTING_H

#include <tamsel/common/Export.h>

#include <string>
#include <vector>

namespace tamsel::testing {

struct ConsoleLogLine {
  int severity;  // as written, after clamping
  std::string line;
};

// While capturing, lines are kept here instead of going to syslog. Starting clears what was kept.
TAMSEL_EXPORT void setConsoleLogCapture(bool capturing);
// The lines kept since the last call or the start of the capture, oldest first.
TAMSEL_EXPORT std::vector<ConsoleLogLine> takeConsoleLogLines();

}  // namespace tamsel::testing

#endif
