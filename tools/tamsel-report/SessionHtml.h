// One session as a self-contained HTML page: no script, no network, no file beside it. The
// timeline and every report as tables, each histogram as an SVG bar chart with its bucket labels.
// Every number carries a data-key, data-value or data-count attribute for machines.
#ifndef TAMSEL_REPORT_SESSIONHTML_H
#define TAMSEL_REPORT_SESSIONHTML_H

#include "SpoolReader.h"

#include <string>

namespace tamsel::report {

std::string sessionHtml(const SpoolSession& session);

}  // namespace tamsel::report

#endif
