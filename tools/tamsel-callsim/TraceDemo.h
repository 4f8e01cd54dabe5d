// The trace part of the demo: a few records of several modules and levels on standard error as
// CSV, the one record the level filters out and why, then the same records in a CSV log file and
// a JSON file in `folder`, whose paths and contents are shown.
#ifndef TAMSEL_TOOLS_CALLSIM_TRACEDEMO_H
#define TAMSEL_TOOLS_CALLSIM_TRACEDEMO_H

#include <ostream>
#include <string>

namespace tamsel::callsim {

// Writes callsim-trace.csv and callsim-trace.json into `folder`. False, with the reason on
// standard error, when a file could not be written.
bool runTraceDemo(const std::string& folder, std::ostream& out);

}  // namespace tamsel::callsim

#endif
