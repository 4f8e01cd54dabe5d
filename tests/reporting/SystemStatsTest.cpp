#include "reporting/SystemStats.h"

#include "platform/FakeDeviceTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel {
namespace {

using tests::FakeDeviceTree;

struct Stats {
  double bt, st;
  int64_t bp, bll;
};

// The four entries after one callback, checked for their order and kinds.
Stats sampled(platform::RegistryService power, platform::RegistryService backlight) {
  MutablePropertyDictionary values;
  addSystemStats(values, power, backlight);
  std::vector<std::string> keys;
  for (const auto& [key, value] : values) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"BT", "ST", "BP", "BLL"}));
  if (keys.size() != 4) return {};
  EXPECT_EQ(values.find("BT")->kind(), PropertyValue::Kind::Double);
  EXPECT_EQ(values.find("ST")->kind(), PropertyValue::Kind::Double);
  EXPECT_EQ(values.find("BP")->kind(), PropertyValue::Kind::I32);
  EXPECT_EQ(values.find("BLL")->kind(), PropertyValue::Kind::U16);
  return {*values.find("BT")->doubleValue(), *values.find("ST")->doubleValue(), *values.find("BP")->integerValue(),
          *values.find("BLL")->integerValue()};
}

TEST(SystemStatsTest, ArithmeticKeepsTheLow16Bits) {
  EXPECT_EQ(batteryTemperature(3050), 30.5);
  EXPECT_EQ(batteryTemperature(0x12710), 100.0) << "only the low 16 bits: 0x2710 = 10000";
  EXPECT_EQ(batteryTemperature(-1), 655.35);
  EXPECT_EQ(batteryPower(-1500, 4000), -6000);
  EXPECT_EQ(batteryPower(1999, 1), 1) << "division truncates toward zero";
  EXPECT_EQ(batteryPower(-1999, 1), -1);
  EXPECT_EQ(batteryPower(0x10000 + 3, 1000), 3) << "the current's low 16 bits";
  EXPECT_EQ(batteryPower(32767, 4000), -4) << "131068000 / 1000 = 131068 = 0x1FFFC, low 16 bits signed";
  EXPECT_EQ(batteryPower(-32768, INT32_MAX), 32) << "the 32-bit product wraps to 32768";
  EXPECT_EQ(backlightLevel(70000), 65535);
  EXPECT_EQ(backlightLevel(65536), 65535);
  EXPECT_EQ(backlightLevel(65535), 65535);
  EXPECT_EQ(backlightLevel(1200), 1200);
}

TEST(SystemStatsTest, FakeTreesGiveTheDevicesReadings) {
  struct Case {
    const char* name;
    FakeDeviceTree::Attributes battery;    // empty: no battery
    FakeDeviceTree::Attributes backlight;  // empty: no backlight
    Stats expected;
  };
  const Case cases[] = {
      {"no devices", {}, {}, {0.0, 0.0, 0, 0}},
      {"discharging battery",
       {{"temp", "305"}, {"current_now", "-1500000"}, {"voltage_now", "4000000"}},
       {},
       {30.5, 0.0, -6000, 0}},
      {"battery without readings", {{"status", "Full"}}, {}, {0.0, 0.0, 0, 0}},
      {"full backlight is kept at 65535", {}, {{"brightness", "255"}, {"max_brightness", "255"}}, {0.0, 0.0, 0, 65535}},
      {"half backlight", {}, {{"brightness", "50"}, {"max_brightness", "100"}}, {0.0, 0.0, 0, 32768}},
      {"backlight without a maximum", {}, {{"brightness", "50"}}, {0.0, 0.0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDeviceTree tree;
    if (!c.battery.empty()) tree.addBattery("BAT0", c.battery);
    if (!c.backlight.empty()) tree.addBacklight("acpi_video0", c.backlight);
    const Stats stats = sampled(platform::firstPowerSourceService(), platform::firstBacklightControlService());
    EXPECT_EQ(stats.bt, c.expected.bt);
    EXPECT_EQ(stats.st, 0.0);
    EXPECT_EQ(stats.bp, c.expected.bp);
    EXPECT_EQ(stats.bll, c.expected.bll);
  }
}

// This machine's own devices: only plausibility, since they may be absent (containers).
TEST(SystemStatsTest, ThisMachinesReadingsArePlausible) {
  const platform::RegistryService power = platform::firstPowerSourceService();
  const Stats stats = sampled(power, platform::firstBacklightControlService());
  EXPECT_EQ(stats.st, 0.0);
  if (power == nullptr) {
    EXPECT_EQ(stats.bt, 0.0);
    EXPECT_EQ(stats.bp, 0);
  } else {
    EXPECT_GE(stats.bt, 0.0);
    EXPECT_LT(stats.bt, 100.0) << "a battery below the boiling point";
    EXPECT_LE(std::abs(stats.bp), 32768) << "watts times 1000 within 16 bits";
  }
  EXPECT_LE(stats.bll, 65535);
}

}  // namespace
}  // namespace tamsel
