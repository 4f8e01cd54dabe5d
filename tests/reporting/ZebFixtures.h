// Helpers of the game-services variant's tests: the lines it traces, the messages the fake
// service received, and a trace capture at INFO.
#ifndef TAMSEL_TESTS_REPORTING_ZEBFIXTURES_H
#define TAMSEL_TESTS_REPORTING_ZEBFIXTURES_H

#include "trace/LibraryDiagnostics.h"

#include <tamsel/reporting/Reporting.h>
#include <tamsel/trace/QzTrace.h>

#include <gmock/gmock.h>

#include <string>

namespace tamsel::testing {

inline constexpr const char* kZebFile = "ReportingZeb";

inline Diagnostic zebLoadFailureLine() { return {"INFO", kZebFile, "_reportingZebRunOnce: can't load framework."}; }

inline Diagnostic zebConfigurationFailureLine() {
  return {"INFO", kZebFile, "Zeb Halvane: can't configure the reporting agent."};
}

// A prefixed ERROR line of the variant: "ReportingZeb:<line>: " and then `text`.
inline ::testing::Matcher<Diagnostic> zebPrefixedError(const std::string& text) {
  using ::testing::AllOf;
  using ::testing::Field;
  return AllOf(Field(&Diagnostic::level, "ERROR"), Field(&Diagnostic::file, kZebFile),
               Field(&Diagnostic::message, ::testing::MatchesRegex("ReportingZeb:[0-9]+: " + text)));
}

inline ::testing::Matcher<Diagnostic> zebClassCheckLine() {
  return zebPrefixedError("_validateClassAndSymbols: class or symbol don't exist\\.");
}

// The trace stream as JSON, with the global level at INFO (the variant's own lines, not the
// timing collections' DEBUG lines).
struct TraceAtInfo {
  TraceAtInfo() { QzTraceSetErrorLogLevel(kQzTraceLevelInfo); }
};

// Set before the capture starts, so that the setting's own record is not captured.
class ZebTraceCapture : TraceAtInfo {
 public:
  std::vector<Diagnostic> lines() { return diagnostics(capture_); }

 private:
  StreamCapture capture_{kJsonFormat};
};

inline HalvaneHandle createZebAgent(uint32_t sessionID = 4711) {
  return HalvaneHandle(reportingZebCreateAgent("GameKit", "7.1", 3, sessionID));
}

}  // namespace tamsel::testing

#endif
