// The recording fake plugin answers as scripted and records what it was given: the reporting
// tests rest on it.
#include "fakes/HalvaneFake.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>

namespace tamsel::testing {
namespace {

using Op = FakeHalvaneOperation;

HalvaneInstanceRef newInstance(HalvaneAggregationBlock aggregation = {}) {
  HalvaneClassRef service = HalvaneClassNamed(kHalvaneClassName);
  if (!service) return nullptr;
  return service->initWithSessionInfo_userInfo_frameworksToCheck_aggregationBlock(
      PropertyDictionary::make(), nullptr, {"/a", "/b"}, std::move(aggregation));
}

TEST(HalvaneFake, RegistersItsClassAndDefinesEveryKeyWithItsOwnName) {
  ASSERT_NE(HalvaneClassNamed("Halvane"), nullptr);
  void* self = dlopen("libHalvane.so.1", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
#define TAMSEL_CHECK_KEY(symbol)                                                   \
  {                                                                                \
    auto* text = static_cast<const char* const*>(dlsym(self, #symbol));            \
    ASSERT_NE(text, nullptr) << #symbol;                                           \
    EXPECT_STREQ(*text, #symbol);                                                  \
  }
  TAMSEL_HALVANE_KEY_SYMBOLS(TAMSEL_CHECK_KEY)
#undef TAMSEL_CHECK_KEY
  dlclose(self);
  const PropertyDictionaryRef info = HalvaneClassNamed("Halvane")->bundleInfoDictionary();
  ASSERT_NE(info->find("ZqBundleVersion"), nullptr);
  EXPECT_EQ(*info->find("ZqBundleVersion")->stringValue(), kFakeHalvaneBundleVersion);
}

TEST(HalvaneFake, RecordsCallsInOrderAndHandsAcceptedMessagesBack) {
  fakeHalvaneReset();
  std::vector<uint16_t> handedBack;
  HalvaneInstanceRef instance = newInstance([&](const PropertyDictionaryRef&, double, uint16_t category, uint16_t,
                                                const PropertyDictionaryRef&) { handedBack.push_back(category); });
  ASSERT_NE(instance, nullptr);
  HalvaneError error;
  EXPECT_TRUE(instance->sendMessageWithCategory_type_payload_error(8, 1, PropertyDictionary::make(), &error));
  FakeHalvaneScript refusing;
  refusing.refuseMessagesWithCode = 17;
  refusing.refusedCategory = 9;
  fakeHalvaneSetScript(refusing);
  EXPECT_FALSE(instance->sendMessageWithCategory_type_payload_error(9, 0, nullptr, &error));
  EXPECT_EQ(error.code, 17);
  EXPECT_TRUE(instance->sendMessageWithCategory_type_payload_error(10, 0, nullptr, nullptr));
  instance.reset();

  EXPECT_EQ(handedBack, (std::vector<uint16_t>{8, 10}));
  const std::vector<FakeHalvaneCall> calls = fakeHalvaneCalls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].operation, Op::InitWithAggregationBlock);
  EXPECT_EQ(calls[0].frameworks, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(calls[0].hasAggregationBlock);
  EXPECT_EQ(calls[2].errorCode, 17);
  EXPECT_FALSE(calls[2].accepted);
  EXPECT_EQ(calls[4].operation, Op::InstanceDestroyed);
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].order, i);
  EXPECT_EQ(fakeHalvaneSentMessages().size(), 2u);
  EXPECT_EQ(fakeHalvaneLiveInstances(), 0u);
}

TEST(HalvaneFake, ConfigurationCompletesAsScripted) {
  struct Case {
    FakeHalvaneConfiguration configuration;
    std::vector<std::size_t> listSizes;  // of each completion call, -1 for no list
  };
  const std::size_t none = static_cast<std::size_t>(-1);
  for (const Case& c : {Case{FakeHalvaneConfiguration::AtOnce, {1}}, Case{FakeHalvaneConfiguration::Twice, {1, 1}},
                        Case{FakeHalvaneConfiguration::EmptyList, {0}}, Case{FakeHalvaneConfiguration::NullList, {none}},
                        Case{FakeHalvaneConfiguration::Never, {}}}) {
    FakeHalvaneScript script;
    script.configuration = c.configuration;
    fakeHalvaneReset(script);
    HalvaneInstanceRef instance = newInstance();
    std::vector<std::size_t> sizes;
    instance->startConfigurationWithCompletionHandler(
        [&](const HalvaneBackendList& list) { sizes.push_back(list ? list->size() : none); });
    EXPECT_EQ(fakeHalvaneCompletePendingConfigurations(fakeHalvaneBackendList({"x"})), 0u);
    EXPECT_EQ(sizes, c.listSizes) << static_cast<int>(c.configuration);
  }
  FakeHalvaneScript later;
  later.configuration = FakeHalvaneConfiguration::Later;
  fakeHalvaneReset(later);
  HalvaneInstanceRef instance = newInstance();
  std::vector<std::string> got;
  instance->startConfigurationWithCompletionHandler([&](const HalvaneBackendList& list) { got = *list; });
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(fakeHalvaneCompletePendingConfigurations(fakeHalvaneBackendList({"b1", "b2"})), 1u);
  EXPECT_EQ(got, (std::vector<std::string>{"b1", "b2"}));
}

TEST(HalvaneFake, RefusesSessionsHandsLoggingTextsAndThrowsAsScripted) {
  FakeHalvaneScript refusing;
  refusing.refuseSession = true;
  fakeHalvaneReset(refusing);
  EXPECT_EQ(newInstance(), nullptr);

  FakeHalvaneScript script;
  script.loggingTexts = {PropertyValue::string("hello"), PropertyValue::u32(3)};
  script.throwFrom = {Op::FlushMessages};
  fakeHalvaneReset(script);
  HalvaneInstanceRef instance = newInstance();
  std::vector<std::string> texts;
  instance->setMessageLoggingBlock([&](const PropertyValueRef& text) { texts.push_back(text->description()); });
  fakeHalvaneHandLoggingTexts({PropertyValue::string("later")});
  EXPECT_EQ(texts, (std::vector<std::string>{"hello", "3", "later"}));
  EXPECT_THROW(instance->flushMessagesWithCompletion([](const HalvaneError*) {}), std::runtime_error);
  EXPECT_EQ(fakeHalvaneCallsOf(Op::FlushMessages).size(), 1u);
}

}  // namespace
}  // namespace tamsel::testing
