// Agent creation against a plugin that lacks one part: its class, one key symbol, or its bundle
// version. The program runs once per variant of the fake plugin, each time in a process of its
// own with LD_LIBRARY_PATH naming the variant's folder; the folder's name says what is missing.
#include "fakes/HalvaneFake.h"
#include "reporting/ReportingFixtures.h"

#include <gmock/gmock.h>

#include <dlfcn.h>

#include <filesystem>

namespace tamsel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The folder of the libHalvane.so.1 this process loaded.
std::string loadedVariant() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&fakeHalvaneReset), &info) == 0 || info.dli_fname == nullptr) return "";
  return std::filesystem::path(info.dli_fname).parent_path().filename().string();
}

const std::vector<std::string> kRequiredKeys{"kHalvaneSessionInfoClientType",     "kHalvaneSessionInfoClientVersion",
                                             "kHalvaneSessionInfoSessionID",      "kHalvaneSessionInfoBatchEvent",
                                             "kHalvaneSessionInfoRequireUserInfo", "kHalvaneBackendUploadServer"};

bool requiredPartMissing(const std::string& variant) {
  if (variant == "noclass") return true;
  for (const std::string& key : kRequiredKeys) {
    if (variant == "no" + key) return true;
  }
  return false;
}

TEST(ServiceVariant, CreationNeedsTheClassAndTheSixSessionKeys) {
  const std::string variant = loadedVariant();
  ASSERT_NE(variant, "full") << "LD_LIBRARY_PATH must name a variant's folder";
  ASSERT_FALSE(variant.empty());
  fakeHalvaneReset();
  ReportingTrace trace;

  HalvaneHandle agent(reportingCreateAgent(5, 11));
  if (requiredPartMissing(variant)) {
    EXPECT_FALSE(agent);
    EXPECT_THAT(trace.lines(), ElementsAre(kClassCheckFailed));
    EXPECT_THAT(fakeHalvaneCalls(), IsEmpty());
    // Every call checks again.
    trace.skip();
    EXPECT_EQ(reportingCreateAgent(6, 7), nullptr);
    EXPECT_THAT(trace.lines(), ElementsAre(kClassCheckFailed));
    return;
  }
  ASSERT_TRUE(agent) << variant;
  const std::vector<FakeHalvaneCall> created = fakeHalvaneCallsOf(FakeHalvaneOperation::InitWithAggregationBlock);
  ASSERT_EQ(created.size(), 1u);
  const PropertyDictionaryRef session = created[0].sessionInfo;
  const PropertyDictionaryRef userInfo = created[0].userInfo;
  if (variant == "noversion") {
    EXPECT_THAT(trace.lines(), ElementsAre(prefixedLine("ERROR", "initWithCallID:clientType:: ZqBundleVersion for "
                                                                 "Halvane class returned nil. Defaulting it to "
                                                                 "'Unknown'")));
    EXPECT_EQ(*session->find("kHalvaneSessionInfoClientVersion")->stringValue(), "Unknown");
    EXPECT_NE(userInfo, nullptr);
  } else {
    // Without either user-info key no table can be built: the Wi-Fi calling agent goes without.
    ASSERT_TRUE(variant == "nokHalvaneUserInfoClientName" || variant == "nokHalvaneUserInfoServiceName") << variant;
    EXPECT_EQ(userInfo, nullptr);
    EXPECT_THAT(trace.lines(), ElementsAre(reportingLine("INFO", "ReportingKx: the reporting service has no "
                                                                 "user-info keys; agents go without user info.")));
  }
}

}  // namespace
}  // namespace tamsel::testing
