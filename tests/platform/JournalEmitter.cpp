// Writes entries to the systemd journal through the library, for the journald peer test, which
// runs it inside the namespace of a journald of its own.
//
// Usage: tamsel-journal-emitter <mode>. Each mode writes its entries, then every mode ends with
// the entry TAMSEL_PEER_END_MARKER, after which the test knows all entries before it are stored.
#include "platform/JournalPeer.h"
#include "platform/UnifiedLog.h"
#include "platform/UnifiedLogTesting.h"

#include <tamsel/trace/QzTrace.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using tamsel::platform::unifiedLogActivity;
using tamsel::platform::unifiedLogCreate;
using tamsel::platform::unifiedLogDefaultHandle;

// Each type through a handle of its own, string arguments, a handle without subsystem and
// category, a breadcrumb, and then private data switched on.
void emitUnifiedLog() {
  QzTraceOSLogHandle* log = unifiedLogCreate(tamsel::testing::kPeerSubsystem, tamsel::testing::kPeerCategory);
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeDefault, "default entry %d %s", 42, tamsel::testing::kPeerSecret);
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeError, "error entry %.2f %s", 2.5, tamsel::testing::kPeerSecret);
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeDebug, "debug entry while disabled");
  tamsel::testing::setUnifiedLogDebugEnabled(true);
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeDebug, "debug entry %u", 7u);
  QzTraceOSLogWrite(unifiedLogDefaultHandle(), kQzTraceOSLogTypeDefault, "default handle entry");
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeDefault, "two\nlines");
  unifiedLogActivity("peer-activity");
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeDefault, "entry in activity");
  unifiedLogActivity(nullptr);
  tamsel::testing::setUnifiedLogPrivateDataEnabled(true);
  QzTraceOSLogWrite(log, kQzTraceOSLogTypeDefault, "with private data: %s", "visible-value");
}

// The trace's own diagnostics, through the emission rule: DEBUG, NOTICE, INFO and ERROR.
void emitTraceDiagnostics() {
  setenv("QzTraceErrorLogLevel", "debug", 1);
  tamsel::testing::setUnifiedLogDebugEnabled(true);
  QzTraceReset();                                  // DEBUG echo of the key, NOTICE start-up, NOTICE info line
  QzTraceSetErrorLogLevelForModule("Net", 8);      // INFO
  QzTraceSetLogFile("/nonexistent-tamsel-dir/x.log");  // ERROR
  QzTraceFlush();
}

struct Mode {
  const char* name;
  void (*emit)();
};
constexpr Mode kModes[] = {{"unified-log", emitUnifiedLog}, {"trace-diagnostics", emitTraceDiagnostics}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <mode>\n", argv[0]);
    return 2;
  }
  for (const Mode& mode : kModes) {
    if (std::strcmp(argv[1], mode.name) != 0) continue;
    mode.emit();
    QzTraceOSLogWrite(unifiedLogDefaultHandle(), kQzTraceOSLogTypeDefault, TAMSEL_PEER_END_MARKER);
    return 0;
  }
  std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[1]);
  return 2;
}
