// Test seams of the unified log: capture of entries, and the two switches the product never
// turns on by itself.
#ifndef TAMSEL_PLATFORM_UNIFIEDLOGTESTING_H
#define TAMSEL_PLATFORM_UNIFIEDLOGTESTING_H

#include <tamsel/common/Export.h>
#include <tamsel/trace/QzTraceOSLog.h>

#include <string>
#include <vector>

namespace tamsel::testing {

struct UnifiedLogEntry {
  QzTraceOSLogType type;
  std::string subsystem;  // empty for the default handle
  std::string category;
  std::string text;       // the formatted text, as MESSAGE holds it
  std::string activity;   // the current breadcrumb, empty when there is none
};

enum class UnifiedLogCapture { kOff, kInsteadOfJournal, kAlsoToJournal };

// Starts (or stops, with kOff) keeping every entry written. Starting clears what was kept.
TAMSEL_EXPORT void setUnifiedLogCapture(UnifiedLogCapture mode);
// The entries kept since the last call or the start of the capture, oldest first.
TAMSEL_EXPORT std::vector<UnifiedLogEntry> takeUnifiedLogEntries();
// The texts of those entries.
inline std::vector<std::string> takeUnifiedLogTexts() {
  std::vector<std::string> texts;
  for (const UnifiedLogEntry& entry : takeUnifiedLogEntries()) texts.push_back(entry.text);
  return texts;
}

// Debug entries are off unless switched on here.
TAMSEL_EXPORT void setUnifiedLogDebugEnabled(bool enabled);
// String arguments are written as "<private>" unless private data is switched on here.
TAMSEL_EXPORT void setUnifiedLogPrivateDataEnabled(bool enabled);

}  // namespace tamsel::testing

#endif
