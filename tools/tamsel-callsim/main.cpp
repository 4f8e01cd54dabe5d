// tamsel-callsim: shows what the trace writes, then runs a simulated video call through the
// library and prints what it reports.
#include "CallSimulation.h"
#include "ReportPrinter.h"
#include "TraceDemo.h"

#include <iostream>

int main() {
  tamsel::callsim::runTraceDemo();
  std::cout << "\n";
  tamsel::callsim::printCallSimulation(tamsel::callsim::simulateVideoCall(), std::cout);
  return 0;
}
