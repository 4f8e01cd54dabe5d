// Helpers of the game-services variant's tests: the lines it traces and its creation.
#ifndef TAMSEL_TESTS_REPORTING_ZEBFIXTURES_H
#define TAMSEL_TESTS_REPORTING_ZEBFIXTURES_H

#include "reporting/ReportingFixtures.h"

#include <tamsel/reporting/Reporting.h>

#include <string>
#include <utility>

namespace tamsel::testing {

inline constexpr const char* kZebFile = "ReportingZeb";

inline Diagnostic zebLine(const char* level, std::string message) { return {level, kZebFile, std::move(message)}; }
inline Diagnostic zebPrefixedLine(const char* level, const std::string& message) {
  return {level, kZebFile, std::string(kZebFile) + ":*: " + message};
}

inline const Diagnostic kZebCannotLoad = zebLine("INFO", "_reportingZebRunOnce: can't load framework.");
inline const Diagnostic kZebClassCheckFailed =
    zebPrefixedLine("ERROR", "_validateClassAndSymbols: class or symbol don't exist.");
inline const Diagnostic kZebCannotConfigure = zebLine("INFO", "Zeb Halvane: can't configure the reporting agent.");

// The variant's lines, from DEBUG up.
class ZebTrace : public ReportingTrace {
 public:
  ZebTrace() : ReportingTrace(kZebFile) {}
};

inline HalvaneHandle createZebAgent(uint32_t sessionID = 4711) {
  return HalvaneHandle(reportingZebCreateAgent("GameKit", "7.1", 3, sessionID));
}

}  // namespace tamsel::testing

#endif
