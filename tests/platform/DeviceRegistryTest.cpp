#include "platform/DeviceRegistry.h"

#include "platform/FakeDeviceTree.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamsel::platform {
namespace {

using tests::FakeDeviceTree;

std::optional<int64_t> integerProperty(RegistryService service, const char* key) {
  const PropertyValueRef value = copyRegistryProperty(service, key);
  if (value == nullptr) return std::nullopt;
  EXPECT_EQ(value->kind(), PropertyValue::Kind::I32) << key;
  return value->integerValue();
}

TEST(DeviceRegistryTest, PowerSourceIsTheFirstPresentSystemBatteryInNameOrder) {
  FakeDeviceTree tree;
  tree.addPowerSupply("AC", {{"type", "Mains"}, {"online", "1"}});
  tree.addPowerSupply("BAT0", {{"type", "Battery"}, {"present", "0"}, {"temp", "100"}});
  tree.addBattery("BAT1", {{"scope", "Device"}, {"temp", "200"}});  // a mouse's battery
  tree.addBattery("BAT3", {{"temp", "400"}});
  tree.addBattery("BAT2", {{"scope", "System"}, {"temp", "300"}});
  const RegistryService power = firstPowerSourceService();
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(integerProperty(power, kRegistryTemperature), 3000);
  EXPECT_EQ(firstPowerSourceService(), power) << "one handle per entry";
}

TEST(DeviceRegistryTest, PowerSourceReadingsAreConvertedToTheRegistryUnits) {
  struct Case {
    const char* name;
    FakeDeviceTree::Attributes attributes;
    std::optional<int64_t> temperature, amperage, voltage;
  };
  const Case cases[] = {
      {"current reported",
       {{"temp", "305"}, {"current_now", "-1500999"}, {"voltage_now", "4000999"}},
       3050,
       -1500,
       4000},
      {"only power reported", {{"power_now", "6000000"}, {"voltage_now", "4000000"}}, std::nullopt, 1500, 4000},
      {"power without voltage", {{"power_now", "6000000"}}, std::nullopt, std::nullopt, std::nullopt},
      {"zero voltage", {{"power_now", "6000000"}, {"voltage_now", "0"}}, std::nullopt, std::nullopt, 0},
      {"beyond 32 bits is kept at the limit", {{"temp", "999999999999"}}, INT32_MAX, std::nullopt, std::nullopt},
      {"not numbers",
       {{"temp", "hot"}, {"current_now", "12x"}, {"voltage_now", ""}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDeviceTree tree;
    tree.addBattery("BAT0", c.attributes);
    const RegistryService power = firstPowerSourceService();
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(integerProperty(power, kRegistryTemperature), c.temperature);
    EXPECT_EQ(integerProperty(power, kRegistryInstantAmperage), c.amperage);
    EXPECT_EQ(integerProperty(power, kRegistryVoltage), c.voltage);
    EXPECT_EQ(copyRegistryProperty(power, "Unknown"), nullptr);
  }
}

TEST(DeviceRegistryTest, BacklightBrightnessIsScaledToItsDisplayParameters) {
  FakeDeviceTree tree;
  tree.addBacklight("intel_backlight", {{"brightness", "600"}, {"max_brightness", "1200"}});
  const RegistryService backlight = firstBacklightControlService();
  ASSERT_NE(backlight, nullptr);
  EXPECT_EQ(*copyRegistryProperty(backlight, kRegistryBacklightControl), *PropertyValue::boolean(true));
  const PropertyValueRef parameters = copyRegistryProperty(backlight, kRegistryDisplayParameters);
  ASSERT_NE(parameters, nullptr);
  const PropertyValue* brightness = parameters->dictionaryValue()->find(kRegistryBrightness);
  ASSERT_NE(brightness, nullptr);
  EXPECT_EQ(*brightness->dictionaryValue()->find(kRegistryValue), *PropertyValue::i32(32768));
}

TEST(DeviceRegistryTest, BootArgumentsAreTheCommandLine) {
  FakeDeviceTree tree;
  EXPECT_EQ(bootOptionsNode(), nullptr) << "no cmdline in the tree";
  EXPECT_EQ(bootOptionsNodePath(), (tree.proc() / "cmdline").string());

  tree.writeCommandLine("quiet root=/dev/sda1 bad=\xFF\n");
  const RegistryService node = bootOptionsNode();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(*copyRegistryProperty(node, kRegistryBootArgs),
            *PropertyValue::string("quiet root=/dev/sda1 bad=\xEF\xBF\xBD"));

  tree.writeCommandLine("");
  EXPECT_EQ(copyRegistryProperty(bootOptionsNode(), kRegistryBootArgs), nullptr) << "a node without the property";
}

TEST(DeviceRegistryTest, AnEmptyTreeHasNoDevices) {
  FakeDeviceTree tree;
  EXPECT_EQ(firstPowerSourceService(), nullptr);
  EXPECT_EQ(firstBacklightControlService(), nullptr);
  EXPECT_EQ(copyRegistryProperty(nullptr, kRegistryTemperature), nullptr);
}

}  // namespace
}  // namespace tamsel::platform
