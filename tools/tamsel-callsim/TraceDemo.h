// A few trace records of several modules and levels, written to standard error as CSV and to a
// file as JSON, so a newcomer sees what the trace writes.
#ifndef TAMSEL_TOOLS_CALLSIM_TRACEDEMO_H
#define TAMSEL_TOOLS_CALLSIM_TRACEDEMO_H

#include <string>

namespace tamsel::callsim {

// Returns the JSON file's path.
std::string runTraceDemo();

}  // namespace tamsel::callsim

#endif
