// Prints a simulated call's segment and call reports for a person: each entry with its meaning,
// each histogram as bars against its bucket bounds.
#ifndef TAMSEL_CALLSIM_REPORTPRINTER_H
#define TAMSEL_CALLSIM_REPORTPRINTER_H

#include "CallSimulation.h"

#include <ostream>

namespace tamsel::callsim {

void printSegmentReport(const PropertyDictionary& report, uint32_t statisticsPeriod,
                        std::ostream& out);
void printCallReport(const PropertyDictionary& report, std::ostream& out);
// The timeline, every segment report in order, then the call report.
void printCallSimulation(const CallSimulationResult& result, std::ostream& out);

}  // namespace tamsel::callsim

#endif
