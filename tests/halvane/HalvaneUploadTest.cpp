// The plugin's upload side against the loopback receiver: a whole session in order, the
// receiver's scripted answers, an outage, a killed process, a fork, and the bounded shutdown.
#include "HalvaneFixture.h"

#include <fcntl.h>
#include <set>

namespace tamsel::tests {
namespace {

using nlohmann::json;

class HalvaneUploadTest : public ::testing::Test {
 protected:
  HalvaneUploadTest() {
    sandbox.set("TimeScale", 0.05);  // backoff of 1 s becomes 50 ms
  }
  void useReceiver(const LoopbackReceiver& receiver) { sandbox.set("UploadEndpoint", receiver.endpoint()); }

  // A session uploading to the receiver; `key` is then its session key.
  HalvaneInstanceRef sessionUploadingTo(const LoopbackReceiver& receiver, uint32_t sessionId) {
    useReceiver(receiver);
    auto instance = plugin.session(sessionId);
    key = onlySessionKey();
    return instance;
  }

  // The session key of the instance's spool file.
  std::string onlySessionKey() {
    auto files = sandbox.files(".active");
    if (files.empty()) files = sandbox.files(".jsonl");
    return files.empty() ? std::string() : files[0].stem().string();
  }

  static void sendNumbered(const HalvaneInstanceRef& instance, int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(instance->sendMessageWithCategory_type_payload_error(
          33, 0, PropertyDictionary::make({{"i", PropertyValue::i32(i)}}), nullptr));
  }

  static std::vector<int64_t> range(int64_t count) {
    std::vector<int64_t> result;
    for (int64_t i = 0; i < count; ++i) result.push_back(i);
    return result;
  }

  HalvaneSandbox sandbox;
  HalvanePlugin plugin;
  std::string key;
};

TEST_F(HalvaneUploadTest, WholeSessionReachesTheReceiverInOrderOnceAndTheFileGoes) {
  LoopbackReceiver receiver(sandbox.root());
  auto instance = sessionUploadingTo(receiver, 100);
  sendNumbered(instance, 2000);
  instance.reset();
  ASSERT_TRUE(eventually([&] { return receiver.acceptedSequences(key).size() >= 2000 && sandbox.files(".jsonl").empty(); }));
  EXPECT_EQ(receiver.acceptedSequences(key), range(2000));
  EXPECT_EQ(receiver.faultyRequests(), 0U);
  EXPECT_TRUE(sandbox.files(".ack").empty());
  EXPECT_EQ(plugin.counters().uploadedRecords, 2000U);
  // Lines are combined: far fewer requests than records.
  EXPECT_LT(receiver.requests().size(), 200U);
}

TEST_F(HalvaneUploadTest, FlushCompletesOnceTheReceiverHasTheRecords) {
  LoopbackReceiver receiver(sandbox.root());
  auto instance = sessionUploadingTo(receiver, 101);
  sendNumbered(instance, 10);
  std::atomic<bool> flushed{false};
  instance->flushMessagesWithCompletion([&](const HalvaneError* error) {
    EXPECT_EQ(error, nullptr);
    flushed = true;
  });
  ASSERT_TRUE(eventually([&] { return flushed.load(); }));
  EXPECT_EQ(receiver.acceptedSequences(key), range(10));
}

struct ScriptedCase {
  const char* name;
  json script;
  std::size_t delivered;  // records in accepted requests
  uint64_t rejected;      // counted as refused (400, 413)
  uint64_t partial;       // counted from partial success
  bool retried;
};

void PrintTo(const ScriptedCase& c, std::ostream* out) { *out << c.name << " " << c.script.dump(); }

class HalvaneAnswerTest : public HalvaneUploadTest, public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(HalvaneAnswerTest, EachAnswerIsHandledAsOtlpSays) {
  const ScriptedCase& c = GetParam();
  LoopbackReceiver receiver(sandbox.root(), c.script);
  auto instance = sessionUploadingTo(receiver, 102);
  // Five lines written before the uploader's first pass, so that they make one request.
  sendNumbered(instance, 5);
  instance.reset();
  ASSERT_TRUE(eventually([&] { return sandbox.files(".jsonl").empty(); })) << c.name;
  const auto sequences = receiver.acceptedSequences(key);
  EXPECT_EQ(sequences.size(), c.delivered) << c.name;
  const auto counters = plugin.counters();
  EXPECT_EQ(counters.rejectedRecords, c.rejected) << c.name;
  EXPECT_EQ(counters.partiallyRejectedRecords, c.partial) << c.name;
  EXPECT_EQ(counters.retriedRequests > 0, c.retried) << c.name;
  EXPECT_EQ(receiver.faultyRequests(), 0U);
  const auto rejectedFiles = sandbox.files(".rejected");
  EXPECT_EQ(rejectedFiles.size(), c.rejected > 0 ? 1U : 0U) << c.name;
  if (!rejectedFiles.empty()) {
    EXPECT_EQ(HalvaneSandbox::lines(rejectedFiles[0]).size(), c.rejected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HalvaneAnswerTest,
    ::testing::Values(
        ScriptedCase{"ok", json::parse(R"([{"status":200}])"), 5, 0, 0, false},
        ScriptedCase{"partial", json::parse(R"([{"status":200,"rejected":2,"message":"bad"}])"), 5, 0, 2, false},
        ScriptedCase{"badRequest", json::parse(R"([{"status":400}])"), 0, 5, 0, false},
        // A request too large goes again in halves; a single line still too large is rejected.
        ScriptedCase{"tooLargeThenHalves", json::parse(R"([{"status":413}])"), 5, 0, 0, false},
        ScriptedCase{"tooLargeEvenAlone", json(std::vector<json>(20, json{{"status", 413}})), 0, 5, 0, false},
        ScriptedCase{"notFoundIsFinal", json::parse(R"([{"status":404}])"), 0, 5, 0, false},
        ScriptedCase{"retryAfterSeconds", json::parse(R"([{"status":503,"retryAfter":"1"}])"), 5, 0, 0, true},
        ScriptedCase{"retryAfterDate", json::parse(R"([{"status":429,"retryAfterDate":1}])"), 5, 0, 0, true},
        ScriptedCase{"retryAfterPastDate", json::parse(R"([{"status":503,"retryAfterDate":-3600}])"), 5, 0, 0, true},
        ScriptedCase{"badGatewayThenTimeout", json::parse(R"([{"status":502},{"status":504}])"), 5, 0, 0, true},
        ScriptedCase{"dropped", json::parse(R"([{"drop":true},{"drop":true}])"), 5, 0, 0, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(HalvaneUploadTest, ReceiverDownForAWhileLosesNothing) {
  int port = 0;
  {
    LoopbackReceiver probe(sandbox.root());
    port = probe.port();
    useReceiver(probe);
  }  // down from here on
  auto instance = plugin.session(103);
  key = onlySessionKey();
  sendNumbered(instance, 300);
  ASSERT_TRUE(eventually([&] { return plugin.counters().retriedRequests >= 3; }));
  LoopbackReceiver receiver(sandbox.root(), json::array(), port);
  instance.reset();
  ASSERT_TRUE(eventually([&] { return sandbox.files(".jsonl").empty(); }));
  EXPECT_EQ(receiver.acceptedSequences(key), range(300));
}

// A process killed in the middle of a call: what it had accepted reaches the receiver through
// the next process, at least once, duplicated only for the one request in flight.
TEST_F(HalvaneUploadTest, KillNineMidSessionThenRestartResumesWithNothingLost) {
  LoopbackReceiver receiver(sandbox.root());
  useReceiver(receiver);
  int progress[2];
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(progress[0]);
    auto instance = plugin.session(104);
    for (int32_t i = 0;; ++i) {
      if (!instance->sendMessageWithCategory_type_payload_error(33, 0, nullptr, nullptr)) _exit(1);
      if (::write(progress[1], &i, sizeof i) != sizeof i) _exit(1);
      if (i % 64 == 0) std::this_thread::sleep_for(1ms);
    }
  }
  ::close(progress[1]);
  int32_t accepted = -1;
  while (accepted < 3000 && ::read(progress[0], &accepted, sizeof accepted) == sizeof accepted) {
  }
  key = onlySessionKey();
  // Records of the session per accepted request.
  auto requestSizes = [&] {
    std::vector<std::size_t> sizes;
    for (const auto& request : receiver.requests()) {
      if (request["status"] != 200) continue;
      const auto ofSession = std::count_if(request["records"].begin(), request["records"].end(),
                                           [&](const json& record) { return record[0] == key; });
      if (ofSession > 0) sizes.push_back(static_cast<std::size_t>(ofSession));
    }
    return sizes;
  };
  // The child has acknowledged part of the call already, so a restart that ignored its
  // position would send more than one request's worth again.
  EXPECT_TRUE(eventually([&] { return requestSizes().size() >= 2; }));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ::waitpid(child, nullptr, 0);
  int32_t last = accepted;
  while (::read(progress[0], &last, sizeof last) == sizeof last) {
  }
  ::close(progress[0]);
  // The receiver records a request once it has read it whole: the child's last one may still be
  // on its way in.
  std::this_thread::sleep_for(500ms);
  const auto childRequests = requestSizes();
  const std::size_t largestRequest = *std::max_element(childRequests.begin(), childRequests.end());

  auto restarted = plugin.session(105);  // this process takes the dead session over
  ASSERT_TRUE(eventually([&] { return sandbox.files(".jsonl").empty() && sandbox.files(".active").size() == 1; }));
  const auto sequences = receiver.acceptedSequences(key);
  std::set<int64_t> unique(sequences.begin(), sequences.end());
  ASSERT_GE(static_cast<int64_t>(unique.size()), last + 1);  // every accepted message
  EXPECT_EQ(*unique.begin(), 0);
  EXPECT_EQ(*unique.rbegin(), static_cast<int64_t>(unique.size()) - 1);
  // Duplicates only from the child's last request, whose acknowledgement it did not keep.
  std::vector<int64_t> duplicates;
  std::set<int64_t> seen;
  for (auto sequence : sequences)
    if (!seen.insert(sequence).second) duplicates.push_back(sequence);
  if (!duplicates.empty()) {
    EXPECT_EQ(duplicates.back() - duplicates.front() + 1, static_cast<int64_t>(duplicates.size()));
  }
  EXPECT_LE(duplicates.size(), largestRequest);
  EXPECT_EQ(receiver.faultyRequests(), 0U);
}

TEST_F(HalvaneUploadTest, ChildAfterForkGetsAWorkingUploader) {
  LoopbackReceiver receiver(sandbox.root());
  auto parentSession = sessionUploadingTo(receiver, 106);
  const std::string parentKey = key;
  sendNumbered(parentSession, 20);
  ASSERT_TRUE(eventually([&] { return receiver.acceptedSequences(parentKey).size() == 20; }));

  const pid_t child = ::fork();
  if (child == 0) {
    auto instance = plugin.session(107);
    sendNumbered(instance, 20);
    std::atomic<bool> flushed{false};
    instance->flushMessagesWithCompletion([&](const HalvaneError*) { flushed = true; });
    _exit(eventually([&] { return flushed.load(); }, 10s) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::size_t childRecords = 0;
  for (const auto& request : receiver.requests())
    for (const auto& record : request["records"]) childRecords += record[0] != parentKey ? 1 : 0;
  EXPECT_GE(childRecords, 20U);
  sendNumbered(parentSession, 5);  // the parent's uploader still works
  ASSERT_TRUE(eventually([&] { return receiver.acceptedSequences(parentKey).size() == 25; }));
}

// With a receiver that never takes anything, flush and the process's exit still end within the
// shutdown deadline, the records staying in the spool for a later process.
TEST_F(HalvaneUploadTest, ShutdownDeadlineCutsBackoffShort) {
  sandbox.set("TimeScale", 1);
  sandbox.set("ShutdownTimeout", 0.5);
  json script = json::array();
  for (int i = 0; i < 100; ++i) script.push_back({{"status", 503}, {"retryAfter", "120"}});
  LoopbackReceiver receiver(sandbox.root(), script);
  useReceiver(receiver);

  const pid_t child = ::fork();
  if (child == 0) {
    auto instance = plugin.session(108);
    sendNumbered(instance, 10);
    std::atomic<bool> flushed{false};
    instance->flushMessagesWithCompletion([&](const HalvaneError*) { flushed = true; });
    if (!eventually([&] { return flushed.load(); }, 20s)) _exit(2);
    std::exit(0);  // runs the plugin's static destruction: the uploader ends within its deadline
  }
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Well below the 120 s the receiver asked for; the margin absorbs slow sanitizer runs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_GE(receiver.requests().size(), 1U);
  auto left = sandbox.files(".active");  // exit() releases no instance: its file stays live
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(HalvaneSandbox::lines(left[0]).size(), 10U);
}

}  // namespace
}  // namespace tamsel::tests
