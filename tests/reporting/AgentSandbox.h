// One test's reporting agents on the recording fake service, with private preferences, a fake
// device tree and the reporting diagnostics captured. ctest runs each test in a process of its own.
#ifndef TAMSEL_TESTS_REPORTING_AGENTSANDBOX_H
#define TAMSEL_TESTS_REPORTING_AGENTSANDBOX_H

#include <tamsel/reporting/Reporting.h>
#include <tamsel/trace/QzTrace.h>

#include "fakes/HalvaneFake.h"
#include "platform/FakeDeviceTree.h"
#include "platform/PreferencesSandbox.h"
#include "reporting/ReportingTesting.h"
#include "reporting/ReportingFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tamsel {
// Values in failure messages as their descriptions.
inline void PrintTo(const PropertyValue& value, std::ostream* out) {
  *out << value.description() << " (kind " << static_cast<int>(value.kind()) << ")";
}
}  // namespace tamsel

namespace tamsel::tests {

// The expected message: category, type and the payload's entries in order (values compared with
// their kinds); `hasPayload` false for a message without one.
struct ExpectedMessage {
  uint16_t category;
  uint16_t type;
  std::vector<PropertyDictionary::Entry> entries;
  bool hasPayload = true;
};

// The payload's entries in order, values compared with their kinds.
inline void expectEntries(const PropertyDictionaryRef& payload,
                          const std::vector<PropertyDictionary::Entry>& expected) {
  ASSERT_NE(payload, nullptr);
  const auto& entries = payload->entries();
  ASSERT_EQ(entries.size(), expected.size()) << payload->description();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    EXPECT_EQ(entries[e].first, expected[e].first);
    EXPECT_EQ(*entries[e].second, *expected[e].second) << entries[e].first;
  }
}

inline void expectMessages(const std::vector<testing::FakeHalvaneCall>& sent,
                           const std::vector<ExpectedMessage>& expected) {
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(sent[i].category, expected[i].category);
    EXPECT_EQ(sent[i].type, expected[i].type);
    ASSERT_EQ(sent[i].payload != nullptr, expected[i].hasPayload);
    if (expected[i].hasPayload) expectEntries(sent[i].payload, expected[i].entries);
  }
}

class AgentSandbox {
 public:
  AgentSandbox() { testing::fakeHalvaneReset(); }

  // An agent of the client type, owned by the sandbox; a failure when the fake refuses it.
  HalvaneRef agent(int32_t clientType, uint32_t callID = 1234) {
    HalvaneHandle& handle = handles_.emplace_back(HalvaneHandle(reportingCreateAgent(callID, clientType, nullptr)));
    EXPECT_TRUE(handle) << "no agent of client type " << clientType;
    return handle.get();
  }

  // Waits until the agent's queue has run everything submitted so far.
  static void drain(HalvaneRef handle) { testing::drainReportingQueue(handle); }

  static std::vector<testing::FakeHalvaneCall> sentMessages() { return testing::fakeHalvaneSentMessages(); }
  // The instance operations that reached the fake after the set-up.
  static std::vector<testing::FakeHalvaneOperation> queuedOperations() {
    std::vector<testing::FakeHalvaneOperation> operations;
    for (const testing::FakeHalvaneCall& call : testing::fakeHalvaneCalls()) {
      using Op = testing::FakeHalvaneOperation;
      if (call.operation < Op::SendMessage || call.operation == Op::InstanceDestroyed) continue;
      operations.push_back(call.operation);
    }
    return operations;
  }

  PreferencesSandbox preferences;
  FakeDeviceTree devices;
  testing::ReportingTrace trace;

 private:
  std::vector<HalvaneHandle> handles_;
};

}  // namespace tamsel::tests

#endif
