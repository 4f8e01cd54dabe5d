// A fake sysfs and proc tree for one test: the device registry reads below it while the tree
// lives. Entries already found keep their folders, so each tree is a fresh temporary folder.
#ifndef TAMSEL_TESTS_PLATFORM_FAKEDEVICETREE_H
#define TAMSEL_TESTS_PLATFORM_FAKEDEVICETREE_H

#include "platform/DeviceRegistryTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tamsel::tests {

class FakeDeviceTree {
 public:
  using Attributes = std::map<std::string, std::string>;

  FakeDeviceTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/tamsel-devices-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    root_ = pattern;
    std::filesystem::create_directories(sys());
    std::filesystem::create_directories(proc());
    testing::setDeviceRegistryRoots(sys().string(), proc().string());
  }

  ~FakeDeviceTree() {
    testing::setDeviceRegistryRoots("", "");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  FakeDeviceTree(const FakeDeviceTree&) = delete;
  FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

  std::filesystem::path sys() const { return root_ / "sys"; }
  std::filesystem::path proc() const { return root_ / "proc"; }

  // A power_supply entry; each attribute becomes one file holding its value and a newline.
  void addPowerSupply(const std::string& name, const Attributes& attributes) const {
    writeAttributes(sys() / "class" / "power_supply" / name, attributes);
  }
  // A battery as most laptops report it: type, present and the given readings.
  void addBattery(const std::string& name, Attributes readings) const {
    readings.emplace("type", "Battery");
    readings.emplace("present", "1");
    addPowerSupply(name, readings);
  }
  void addBacklight(const std::string& name, const Attributes& attributes) const {
    writeAttributes(sys() / "class" / "backlight" / name, attributes);
  }
  void writeCommandLine(const std::string& text) const { write(proc() / "cmdline", text); }

 private:
  static void writeAttributes(const std::filesystem::path& folder, const Attributes& attributes) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, value] : attributes) write(folder / name, value + "\n");
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::filesystem::path root_;
};

}  // namespace tamsel::tests

#endif
