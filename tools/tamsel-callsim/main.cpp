// tamsel-callsim: runs a simulated video call through the library and prints what it reports.
#include "CallSimulation.h"
#include "ReportPrinter.h"

#include <iostream>

int main() {
  tamsel::callsim::printCallSimulation(tamsel::callsim::simulateVideoCall(), std::cout);
  return 0;
}
