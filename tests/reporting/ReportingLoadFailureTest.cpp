// Agent creation when the reporting service cannot be used at all: no plugin on the search path,
// a file that is not a shared object, a plugin built against another interface version. Each
// runs in a process of its own (the loading happens once per process), with LD_LIBRARY_PATH
// naming a folder of tests/fakes/halvane.
#include <tamsel/reporting/Halvane.h>

#include "reporting/ReportingFixtures.h"

#include <gmock/gmock.h>

namespace tamsel::testing {
namespace {

using ::testing::ElementsAre;

std::vector<Diagnostic> errorsOnly(const std::vector<Diagnostic>& lines) {
  std::vector<Diagnostic> errors;
  for (const Diagnostic& line : lines) {
    if (line.level == "ERROR") errors.push_back(line);
  }
  return errors;
}

// Absent plugin and a file that is not an ELF object alike.
TEST(FrameworkUnavailable, FirstCreationTracesTheLoadFailureThenEachCallTheClassCheck) {
  ReportingTrace trace;
  EXPECT_EQ(reportingCreateAgent(1, 7), nullptr);
  const std::vector<Diagnostic> first = trace.lines();
  EXPECT_THAT(errorsOnly(first), ElementsAre(kCannotLoad, kClassCheckFailed));
  // The loader's reason, for whoever reads the debug trace.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[1].level, "DEBUG");
  EXPECT_NE(first[1].message.find("libHalvane.so.1"), std::string::npos) << first[1].message;

  trace.skip();
  EXPECT_EQ(reportingCreateAgent(2, 11, [](const ReportingBackendList&) { ADD_FAILURE(); }), nullptr);
  EXPECT_FALSE(reportingClassSendMsgToServer(3, 0, 12, 0, nullptr));
  EXPECT_THAT(trace.lines(), ElementsAre(kClassCheckFailed, kClassCheckFailed));
}

TEST(OtherInterfaceVersion, TheRegistryRefusesTheClassAndCreationFails) {
  ReportingTrace trace;
  EXPECT_EQ(reportingCreateAgent(1, 7), nullptr);
  EXPECT_THAT(trace.lines(),
              ElementsAre(reportingLine("ERROR", "HalvaneRegisterClass: class Halvane was built for interface version "
                                                 "2, this library has version 1; refused."),
                          kClassCheckFailed));
  EXPECT_EQ(HalvaneClassNamed("Halvane"), nullptr);
}

}  // namespace
}  // namespace tamsel::testing
