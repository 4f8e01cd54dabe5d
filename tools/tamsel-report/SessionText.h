// The text views of a spool for a person: the list of sessions, and one session's timeline with
// its segment and call reports. tamsel-report and tamsel-callsim print through these.
#ifndef TAMSEL_REPORT_SESSIONTEXT_H
#define TAMSEL_REPORT_SESSIONTEXT_H

#include "ReportModel.h"
#include "SpoolReader.h"

#include <ostream>
#include <string>
#include <vector>

namespace tamsel::report {

// Local time of a Unix time in nanoseconds, "2026-12-24 22:40:01.123".
std::string localTimeText(uint64_t unixNano);

void printSessionList(const std::vector<SessionSummary>& sessions, std::ostream& out);
void printReport(const ReportView& report, std::ostream& out);
// The session's identity, its timeline, each segment report in order, then the call report.
void printSession(const SpoolSession& session, std::ostream& out);

}  // namespace tamsel::report

#endif
