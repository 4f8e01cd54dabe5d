// One test's reporting agents on the recording fake service, with private preferences, a fake
// device tree and the trace captured at INFO. ctest runs each test in a process of its own.
#ifndef TAMSEL_TESTS_REPORTING_AGENTSANDBOX_H
#define TAMSEL_TESTS_REPORTING_AGENTSANDBOX_H

#include <tamsel/reporting/Reporting.h>
#include <tamsel/trace/QzTrace.h>

#include "fakes/HalvaneFake.h"
#include "platform/FakeDeviceTree.h"
#include "platform/PreferencesSandbox.h"
#include "trace/StreamCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::tests {

// The expected message: category, type and the payload's entries in order (values compared with
// their kinds); `hasPayload` false for a message without one.
struct ExpectedMessage {
  uint16_t category;
  uint16_t type;
  std::vector<PropertyDictionary::Entry> entries;
  bool hasPayload = true;
};

inline void expectMessages(const std::vector<testing::FakeHalvaneCall>& sent,
                           const std::vector<ExpectedMessage>& expected) {
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(sent[i].category, expected[i].category);
    EXPECT_EQ(sent[i].type, expected[i].type);
    ASSERT_EQ(sent[i].payload != nullptr, expected[i].hasPayload);
    if (!expected[i].hasPayload) continue;
    const auto& entries = sent[i].payload->entries();
    ASSERT_EQ(entries.size(), expected[i].entries.size()) << sent[i].payload->description();
    for (std::size_t e = 0; e < entries.size(); ++e) {
      EXPECT_EQ(entries[e].first, expected[i].entries[e].first);
      EXPECT_EQ(*entries[e].second, *expected[i].entries[e].second)
          << entries[e].first << ": " << entries[e].second->description() << " kind "
          << static_cast<int>(entries[e].second->kind());
    }
  }
}

class AgentSandbox {
 public:
  AgentSandbox() : capture_(0) {
    testing::fakeHalvaneReset();
    QzTraceSetErrorLogLevel(kQzTraceLevelInfo);
    capture_.skipWritten();
  }

  // An agent of the client type, owned by the sandbox; a failure when the fake refuses it.
  HalvaneRef agent(int32_t clientType, uint32_t callID = 1234) {
    HalvaneHandle& handle = handles_.emplace_back(HalvaneHandle(reportingCreateAgent(callID, clientType, nullptr)));
    EXPECT_TRUE(handle) << "no agent of client type " << clientType;
    return handle.get();
  }

  // Waits until the agent's queue has run everything submitted so far.
  static void drain(HalvaneRef handle) { reportingUnregisterPeriodicTask(handle, kDrainModule); }

  static std::vector<testing::FakeHalvaneCall> sentMessages() { return testing::fakeHalvaneSentMessages(); }
  // The instance operations that reached the fake, without the set-up and the drains.
  static std::vector<testing::FakeHalvaneOperation> queuedOperations() {
    std::vector<testing::FakeHalvaneOperation> operations;
    for (const testing::FakeHalvaneCall& call : testing::fakeHalvaneCalls()) {
      using Op = testing::FakeHalvaneOperation;
      if (call.operation < Op::SendMessage || call.operation == Op::InstanceDestroyed) continue;
      if (call.operation == Op::UnregisterPeriodicTask && call.module == kDrainModule) continue;
      operations.push_back(call.operation);
    }
    return operations;
  }

  std::string trace() { return capture_.text(); }
  void skipTrace() { capture_.skipWritten(); }

  PreferencesSandbox preferences;
  FakeDeviceTree devices;

 private:
  static constexpr int32_t kDrainModule = -77;
  testing::StreamCapture capture_;
  std::vector<HalvaneHandle> handles_;
};

}  // namespace tamsel::tests

#endif
