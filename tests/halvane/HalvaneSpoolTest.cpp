// The plugin's spool side, with no receiver: what a line holds, the interface's operations, the
// log timer, the spool's cap and the recovery of a torn file.
#include "HalvaneFixture.h"

#include <cmath>
#include <fcntl.h>
#include <limits>
#include <mutex>

namespace tamsel::tests {
namespace {

using nlohmann::json;

class HalvaneSpoolTest : public ::testing::Test {
 protected:
  HalvaneSandbox sandbox;
  HalvanePlugin plugin;
};

json onlyRecord(const std::string& line) {
  const json data = json::parse(line);
  return data["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0];
}

// The kvlist of a body or a resource as key -> AnyValue.
std::map<std::string, json> byKey(const json& values) {
  std::map<std::string, json> result;
  for (const auto& kv : values) result[kv["key"]] = kv["value"];
  return result;
}

TEST_F(HalvaneSpoolTest, LineMapsEveryValueKindAndPassesTheOtlpValidator) {
  auto instance = plugin.session(4242);
  ASSERT_TRUE(instance);
  auto inner = PropertyDictionary::make({{"depth", PropertyValue::u8(2)}});
  auto payload = PropertyDictionary::make({
      {"u8", PropertyValue::u8(255)},
      {"u16", PropertyValue::u16(65535)},
      {"u32", PropertyValue::u32(4294967295U)},
      {"i32", PropertyValue::i32(-7)},
      {"i64", PropertyValue::i64(std::numeric_limits<int64_t>::max())},
      {"bool", PropertyValue::boolean(true)},
      {"float", PropertyValue::f32(0.1F)},
      {"double", PropertyValue::f64(-2.5e-300)},
      {"nan", PropertyValue::f64(std::nan(""))},
      {"inf", PropertyValue::f64(INFINITY)},
      {"-inf", PropertyValue::f32(-INFINITY)},
      {"text", PropertyValue::string("a\"b\\\n\x01 caf\xC3\xA9 bad\xFF\xC0 end")},
      {"array", PropertyValue::array({PropertyValue::i32(1), PropertyValue::string("two"), PropertyValue::dictionary(inner)})},
      {"dict", PropertyValue::dictionary(inner)},
      // Two keys that read the same once their bad bytes are replaced: only the first is kept.
      {"k\xFE", PropertyValue::i32(1)},
      {"k\xFF", PropertyValue::i32(2)},
  });
  HalvaneError error;
  ASSERT_TRUE(instance->sendMessageWithCategory_type_payload_error(33, 4, payload, &error));
  ASSERT_TRUE(instance->sendMessageWithCategory_type_payload_error(70, 0, nullptr, &error));

  const auto files = sandbox.files(".active");
  ASSERT_EQ(files.size(), 1U);
  const auto lines = HalvaneSandbox::lines(files[0]);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(validateSpoolFile(files[0]), 0);

  const json record = onlyRecord(lines[0]);
  EXPECT_EQ(record["eventName"], "halvane.message.33.4");
  EXPECT_EQ(record["severityNumber"], 9);
  EXPECT_TRUE(record["timeUnixNano"].is_string());
  EXPECT_EQ(record["timeUnixNano"], record["observedTimeUnixNano"]);
  const auto attributes = byKey(record["attributes"]);
  EXPECT_EQ(attributes.at("halvane.category"), json({{"intValue", "33"}}));
  EXPECT_EQ(attributes.at("halvane.type"), json({{"intValue", "4"}}));
  EXPECT_EQ(attributes.at("halvane.sequence"), json({{"intValue", "0"}}));

  const auto body = byKey(record["body"]["kvlistValue"]["values"]);
  EXPECT_EQ(body.at("u8"), json({{"intValue", "255"}}));
  EXPECT_EQ(body.at("u16"), json({{"intValue", "65535"}}));
  EXPECT_EQ(body.at("u32"), json({{"intValue", "4294967295"}}));
  EXPECT_EQ(body.at("i32"), json({{"intValue", "-7"}}));
  EXPECT_EQ(body.at("i64"), json({{"intValue", "9223372036854775807"}}));
  EXPECT_EQ(body.at("bool"), json({{"boolValue", true}}));
  EXPECT_EQ(body.at("float")["doubleValue"].get<double>(), 0.1);
  EXPECT_EQ(body.at("double")["doubleValue"].get<double>(), -2.5e-300);
  EXPECT_EQ(body.at("nan"), json({{"doubleValue", "NaN"}}));
  EXPECT_EQ(body.at("inf"), json({{"doubleValue", "Infinity"}}));
  EXPECT_EQ(body.at("-inf"), json({{"doubleValue", "-Infinity"}}));
  EXPECT_EQ(body.at("text"), json({{"stringValue", "a\"b\\\n\x01 caf\xC3\xA9 bad\xEF\xBF\xBD\xEF\xBF\xBD end"}}));
  EXPECT_EQ(body.at("array"), json::parse(R"({"arrayValue":{"values":[{"intValue":"1"},{"stringValue":"two"},
      {"kvlistValue":{"values":[{"key":"depth","value":{"intValue":"2"}}]}}]}})"));
  EXPECT_EQ(body.at("dict"), json::parse(R"({"kvlistValue":{"values":[{"key":"depth","value":{"intValue":"2"}}]}})"));
  EXPECT_EQ(body.at("k\xEF\xBF\xBD"), json({{"intValue", "1"}}));
  EXPECT_EQ(record["body"]["kvlistValue"]["values"].size(), payload->size() - 1);

  const json second = onlyRecord(lines[1]);
  EXPECT_FALSE(second.contains("body"));
  EXPECT_EQ(byKey(second["attributes"]).at("halvane.sequence"), json({{"intValue", "1"}}));

  const auto resource = byKey(json::parse(lines[0])["resourceLogs"][0]["resource"]["attributes"]);
  EXPECT_EQ(resource.at("session.id"), json({{"stringValue", "4242"}}));
  EXPECT_EQ(resource.at("service.name"), json({{"stringValue", program_invocation_short_name}}));
  EXPECT_EQ(resource.at("halvane.client.type"), json({{"intValue", "7"}}));
  EXPECT_EQ(resource.at("halvane.client.version"), json({{"stringValue", "9.1"}}));
  EXPECT_EQ(resource.at("halvane.session.requireUserInfo"), json({{"boolValue", true}}));
}

TEST_F(HalvaneSpoolTest, SessionIdentityComesFirstSoFilesOfOneSessionIdDifferEarly) {
  auto first = plugin.session(1);
  auto second = plugin.session(1);
  ASSERT_TRUE(first && second);
  first->sendMessageWithCategory_type_payload_error(1, 1, nullptr, nullptr);
  second->sendMessageWithCategory_type_payload_error(1, 1, nullptr, nullptr);
  const auto files = sandbox.files(".active");
  ASSERT_EQ(files.size(), 2U);
  const std::string a = PreferencesSandbox::readFile(files[0]).substr(0, 200);
  const std::string b = PreferencesSandbox::readFile(files[1]).substr(0, 200);
  EXPECT_TRUE(a.starts_with(R"({"resourceLogs":[{"resource":{"attributes":[{"key":"session.id","value":{"stringValue":"1"}},{"key":"halvane.session.key")"));
  EXPECT_NE(a, b);
}

TEST_F(HalvaneSpoolTest, UserInfoFetchAndReleaseShowInTheSpool) {
  auto instance = plugin.session(9);
  ASSERT_TRUE(instance);
  instance->sendMessageWithCategory_type_payload_error(1, 0, nullptr, nullptr);
  HalvaneBackendList fetched;
  auto userInfo = PropertyDictionary::make({{plugin.key("kHalvaneUserInfoClientName"), PropertyValue::string("Korvalink")},
                                            {plugin.key("kHalvaneUserInfoServiceName"), PropertyValue::string("Vantle")}});
  instance->fetchReportingStatesWithUserInfo_fetchComplete(userInfo, [&](const HalvaneBackendList& list) { fetched = list; });
  ASSERT_TRUE(fetched);
  EXPECT_EQ(*fetched, std::vector<std::string>{"Spool"});
  instance->sendMessageWithCategory_type_payload_error(2, 0, nullptr, nullptr);
  bool flushed = false;
  instance->flushMessagesWithCompletion([&](const HalvaneError* error) { flushed = error == nullptr; });
  EXPECT_TRUE(flushed);

  const auto active = sandbox.files(".active");
  ASSERT_EQ(active.size(), 1U);
  const auto lines = HalvaneSandbox::lines(active[0]);
  ASSERT_EQ(lines.size(), 2U);
  auto resource = [](const std::string& line) { return byKey(json::parse(line)["resourceLogs"][0]["resource"]["attributes"]); };
  EXPECT_FALSE(resource(lines[0]).contains("halvane.user.clientName"));
  EXPECT_EQ(resource(lines[1]).at("halvane.user.clientName"), json({{"stringValue", "Korvalink"}}));
  EXPECT_EQ(resource(lines[1]).at("halvane.user.serviceName"), json({{"stringValue", "Vantle"}}));

  instance.reset();
  EXPECT_TRUE(sandbox.files(".active").empty());
  ASSERT_EQ(sandbox.files(".jsonl").size(), 1U);
  EXPECT_EQ(HalvaneSandbox::lines(sandbox.files(".jsonl")[0]), lines);
}

TEST_F(HalvaneSpoolTest, ConfigurationListsBackendsAndTellsTheSessionAddress) {
  struct Case {
    const char* endpoint;
    const char* dashboard;
    std::vector<std::string> backends;
    bool addressLine;
  };
  const std::string upload = plugin.key("kHalvaneBackendUploadServer");
  const std::vector<Case> cases{
      {nullptr, "https://dash.example", {"Spool"}, false},
      {"http://127.0.0.1:9", nullptr, {"Spool", upload}, false},
      {"http://127.0.0.1:9/", "https://dash.example", {"Spool", upload}, true},
  };
  for (const auto& c : cases) {
    sandbox.set("UploadEndpoint", c.endpoint ? json(c.endpoint) : json());
    sandbox.set("DashboardAddress", c.dashboard ? json(c.dashboard) : json());
    auto instance = plugin.session(5);
    ASSERT_TRUE(instance);
    std::vector<std::string> texts;
    instance->setMessageLoggingBlock([&](const PropertyValueRef& text) { texts.push_back(*text->stringValue()); });
    HalvaneBackendList backends;
    instance->startConfigurationWithCompletionHandler([&](const HalvaneBackendList& list) { backends = list; });
    ASSERT_TRUE(backends);
    EXPECT_EQ(*backends, c.backends);
    const bool hasAddress = std::find(texts.begin(), texts.end(), "URL for the session is: https://dash.example") != texts.end();
    EXPECT_EQ(hasAddress, c.addressLine) << (c.endpoint ? c.endpoint : "no endpoint");
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.find(sandbox.spool().string()) != std::string::npos;
    }));
  }
}

TEST_F(HalvaneSpoolTest, DiagnosticsNeverShowTheEndpointsPassword) {
  sandbox.set("UploadEndpoint", "https://user:s3cret@collector.example:4318/otlp");
  auto instance = plugin.session(6);
  std::vector<std::string> texts;
  instance->setMessageLoggingBlock([&](const PropertyValueRef& text) { texts.push_back(*text->stringValue()); });
  instance->startConfigurationWithCompletionHandler(nullptr);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Halvane: uploading to https://***@collector.example:4318/otlp/v1/logs"),
            texts.end());
  for (const auto& text : texts) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST_F(HalvaneSpoolTest, AggregationGetsEveryMessageInSendOrderFromManyThreads) {
  std::mutex mutex;
  std::vector<std::pair<uint16_t, uint16_t>> seen;
  auto instance = plugin.session(3, [&](const PropertyDictionaryRef&, double time, uint16_t category, uint16_t type,
                                        const PropertyDictionaryRef& payload) {
    EXPECT_GT(time, 1.7e9);
    EXPECT_EQ(payload == nullptr, type % 2 == 1);
    std::lock_guard lock(mutex);
    seen.emplace_back(category, type);
  });
  ASSERT_TRUE(instance);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto payload = PropertyDictionary::make({{"n", PropertyValue::i32(t)}});
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(instance->sendMessageWithCategory_type_payload_error(
            static_cast<uint16_t>(t), static_cast<uint16_t>(i), i % 2 == 1 ? nullptr : payload, nullptr));
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return seen.size() == kThreads * kEach;
  }));
  // The callback's order is the file's order, and each thread's messages keep theirs.
  const auto lines = HalvaneSandbox::lines(sandbox.files(".active")[0]);
  ASSERT_EQ(lines.size(), seen.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto attributes = byKey(onlyRecord(lines[i])["attributes"]);
    EXPECT_EQ(attributes.at("halvane.category")["intValue"], std::to_string(seen[i].first));
    EXPECT_EQ(attributes.at("halvane.type")["intValue"], std::to_string(seen[i].second));
    EXPECT_EQ(attributes.at("halvane.sequence")["intValue"], std::to_string(i));
  }
  EXPECT_EQ(plugin.counters().acceptedMessages, seen.size());
}

TEST_F(HalvaneSpoolTest, LogTimerUpdatesEveryIntervalAndReportsEveryMultiple) {
  sandbox.set("TimeScale", 0.01);  // one interval second is 10 ms
  std::mutex mutex;
  std::vector<PropertyDictionaryRef> reports;
  auto instance = plugin.session(33, [&](const PropertyDictionaryRef&, double, uint16_t category, uint16_t type,
                                         const PropertyDictionaryRef& payload) {
    EXPECT_EQ(category, 33);
    EXPECT_EQ(type, 1);
    std::lock_guard lock(mutex);
    reports.push_back(payload);
  });
  ASSERT_TRUE(instance);
  std::atomic<int> updates{0};
  std::atomic<int> reportCalls{0};
  instance->registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(
      1, true, false, [&](const MutablePropertyDictionaryRef&) { ++updates; });
  instance->registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(
      2, false, true, [&](const MutablePropertyDictionaryRef& values) {
        values->set("calls", PropertyValue::i32(++reportCalls));
      });
  instance->registerPeriodicTaskForModule_needToUpdate_needToReport_serviceBlock(
      3, false, true, [](const MutablePropertyDictionaryRef& values) { values->set("rtt", PropertyValue::f64(0.25)); });
  instance->startLogTimerWithInterval_reportingMultiplier_category_type(5, 3, 33, 1);
  ASSERT_TRUE(eventually([&] { return reportCalls >= 3; }));
  instance->stopLogTimer();
  std::this_thread::sleep_for(200ms);  // a tick already due may still run
  const int updatesAtStop = updates;
  const int reportsAtStop = reportCalls;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(updates, updatesAtStop);
  EXPECT_EQ(reportCalls, reportsAtStop);
  // Three updates for each report.
  EXPECT_GE(updates, 3 * reportsAtStop);
  EXPECT_LE(updates, 3 * reportsAtStop + 2);

  std::lock_guard lock(mutex);
  ASSERT_EQ(static_cast<int>(reports.size()), reportsAtStop);
  EXPECT_EQ(reports[0]->get("calls")->integerValue(), 1);
  EXPECT_EQ(reports[0]->get("rtt")->doubleValue(), 0.25);
  EXPECT_TRUE(instance->unregisterPeriodTaskForModule(2));
  EXPECT_FALSE(instance->unregisterPeriodTaskForModule(2));
}

// A session file that a dead process left behind: whole lines, then a torn one.
TEST_F(HalvaneSpoolTest, TornLastLineOfADeadProcessIsCutAndTheFileFinished) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto instance = plugin.session(77);
    for (int i = 0; i < 3; ++i) instance->sendMessageWithCategory_type_payload_error(1, 0, nullptr, nullptr);
    _exit(0);  // no release: the file stays .active
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto active = sandbox.files(".active");
  ASSERT_EQ(active.size(), 1U);
  const std::string whole = PreferencesSandbox::readFile(active[0]);
  ASSERT_EQ(HalvaneSandbox::lines(active[0]).size(), 3U);
  {
    std::ofstream out(active[0], std::ios::app | std::ios::binary);
    out << R"({"resourceLogs":[{"resource":{"attri)";
  }

  // This process's first session scans the folder.
  auto instance = plugin.session(78);
  ASSERT_TRUE(instance);
  fs::path recovered = active[0];
  recovered.replace_extension(".jsonl");
  ASSERT_TRUE(fs::exists(recovered));
  EXPECT_FALSE(fs::exists(active[0]));
  EXPECT_EQ(PreferencesSandbox::readFile(recovered), whole);
  EXPECT_EQ(validateSpoolFile(recovered), 0);
  EXPECT_EQ(plugin.counters().recoveredTornBytes, 36U);
}

TEST_F(HalvaneSpoolTest, FullSpoolDropsOldestFinishedSessionsFirstThenRefuses) {
  constexpr uint64_t kCap = 1024 * 1024;  // the smallest cap the service takes
  sandbox.set("SpoolByteLimit", kCap);
  const auto payload = PropertyDictionary::make({{"pad", PropertyValue::string(std::string(4000, 'x'))}});
  auto fill = [&](const HalvaneInstanceRef& instance, uint64_t bytes) {
    uint64_t sent = 0;
    while (sent * 4500 < bytes) {
      ASSERT_TRUE(instance->sendMessageWithCategory_type_payload_error(1, 0, payload, nullptr));
      ++sent;
    }
  };
  auto oldest = plugin.session(1);
  fill(oldest, 400 * 1024);
  const uint64_t oldestLines = HalvaneSandbox::lines(sandbox.files(".active")[0]).size();
  oldest.reset();
  auto middle = plugin.session(2);
  fill(middle, 400 * 1024);
  middle.reset();
  const auto finished = sandbox.files(".jsonl");
  ASSERT_EQ(finished.size(), 2U);

  auto current = plugin.session(3);
  fill(current, 400 * 1024);
  EXPECT_FALSE(fs::exists(finished[0]));
  EXPECT_TRUE(fs::exists(finished[1]));
  auto counters = plugin.counters();
  EXPECT_EQ(counters.droppedSessionFiles, 1U);
  EXPECT_EQ(counters.droppedRecords, oldestLines);

  // With only the live session and the middle one left, the middle goes next; then nothing can.
  HalvaneError error;
  uint64_t accepted = 0;
  while (current->sendMessageWithCategory_type_payload_error(1, 0, payload, &error)) ++accepted;
  EXPECT_EQ(error.code, 3);  // spool full
  EXPECT_FALSE(fs::exists(finished[1]));
  EXPECT_EQ(plugin.counters().droppedSessionFiles, 2U);
  EXPECT_GE(plugin.counters().refusedMessages, 1U);
  uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(sandbox.spool())) total += fs::file_size(entry.path());
  EXPECT_LE(total, kCap);
}

TEST_F(HalvaneSpoolTest, OversizedMessageIsRefusedAndTheSessionGoesOn) {
  auto instance = plugin.session(1);
  HalvaneError error;
  auto huge = PropertyDictionary::make({{"blob", PropertyValue::string(std::string(300 * 1024, 'y'))}});
  EXPECT_FALSE(instance->sendMessageWithCategory_type_payload_error(1, 0, huge, &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_TRUE(instance->sendMessageWithCategory_type_payload_error(1, 1, nullptr, &error));
  EXPECT_EQ(HalvaneSandbox::lines(sandbox.files(".active")[0]).size(), 1U);
}

TEST_F(HalvaneSpoolTest, UploadFileSpoolsEachLineOfALocalFile) {
  auto instance = plugin.session(12);
  const fs::path file = sandbox.root() / "call log.txt";
  PreferencesSandbox::writeFile(file, "first\r\nsecond\n\nlast");
  struct Case {
    std::optional<std::string> url;
    bool success;
  };
  const std::vector<Case> cases{
      {std::nullopt, false},
      {"https://example.com/log.txt", false},
      {"file://" + (sandbox.root() / "missing.txt").string(), false},
      {"file://" + sandbox.root().string(), false},  // a folder
      {"file://" + sandbox.root().string() + "/call%20log.txt", true},
  };
  for (const auto& c : cases) {
    bool called = false;
    bool success = false;
    int32_t code = 0;
    instance->uploadFileWithURL_completionHandler(c.url, [&](bool ok, const HalvaneError* error) {
      called = true;
      success = ok;
      code = error != nullptr ? error->code : 0;
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(success, c.success) << c.url.value_or("none");
    EXPECT_EQ(code != 0, !c.success);
  }
  const auto lines = HalvaneSandbox::lines(sandbox.files(".active")[0]);
  ASSERT_EQ(lines.size(), 4U);
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    const json record = onlyRecord(line);
    EXPECT_EQ(record["eventName"], "halvane.message.65535.1");
    texts.push_back(byKey(record["body"]["kvlistValue"]["values"]).at("text")["stringValue"]);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "", "last"}));
}

TEST_F(HalvaneSpoolTest, OneShotSendLeavesOneFinishedFile) {
  HalvaneError error;
  EXPECT_TRUE(plugin.cls->sendOneMessageWithSessionInfo_userInfo_category_type_payload_error(
      plugin.sessionInfo(8), nullptr, 50, 2, PropertyDictionary::make({{"a", PropertyValue::i32(1)}}), &error));
  EXPECT_TRUE(sandbox.files(".active").empty());
  const auto finished = sandbox.files(".jsonl");
  ASSERT_EQ(finished.size(), 1U);
  EXPECT_EQ(onlyRecord(HalvaneSandbox::lines(finished[0])[0])["eventName"], "halvane.message.50.2");
  EXPECT_EQ(plugin.cls->bundleInfoDictionary()->get(kHalvaneBundleVersionKey)->description(), "1.0.0");
  EXPECT_EQ(plugin.cls->initWithSessionInfo_userInfo_frameworksToCheck(nullptr, nullptr, {}), nullptr);
}

}  // namespace
}  // namespace tamsel::tests
