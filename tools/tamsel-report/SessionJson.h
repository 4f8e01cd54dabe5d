// The JSON views of a spool for machines: the same facts as the text views, as one JSON document.
#ifndef TAMSEL_REPORT_SESSIONJSON_H
#define TAMSEL_REPORT_SESSIONJSON_H

#include "SpoolReader.h"

#include <string>
#include <vector>

namespace tamsel::report {

// An array of the sessions.
std::string sessionListJson(const std::vector<SessionSummary>& sessions);
// {"session": ..., "timeline": [...], "segments": [...], "call": {...} or null}.
std::string sessionJson(const SpoolSession& session);

}  // namespace tamsel::report

#endif
