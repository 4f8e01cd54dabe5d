#include "platform/DeviceRegistry.h"

#include "platform/DeviceRegistryTesting.h"

#include "common/Utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace tamsel::platform {

enum class RegistryKind : uint8_t { PowerSource, Backlight, BootOptions };

struct RegistryEntry {
  RegistryKind kind;
  std::string path;  // the device's folder, or the boot-options file
};

namespace {

constexpr std::size_t kMaxAttributeBytes = 64 * 1024;

struct Registry {
  std::mutex mutex;
  std::string sysfsRoot = "/sys";
  std::string procRoot = "/proc";
  std::deque<RegistryEntry> entries;  // never shrinks: handles stay valid
};

// Never destroyed: handles are read by service threads that may outlive static destruction.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

std::string sysfsPath(std::string_view relative) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sysfsRoot + std::string(relative);
}

// One handle per (kind, path), so repeated lookups do not grow the table.
RegistryService intern(RegistryKind kind, std::string path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const RegistryEntry& entry : r.entries) {
    if (entry.kind == kind && entry.path == path) return &entry;
  }
  return &r.entries.emplace_back(RegistryEntry{kind, std::move(path)});
}

// A sysfs attribute: the file's text without trailing whitespace; nullopt when it cannot be read.
std::optional<std::string> readAttribute(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() + static_cast<std::size_t>(got) > kMaxAttributeBytes) {
      ::close(fd);
      if (got < 0) return std::nullopt;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

std::optional<int64_t> readInteger(const std::string& path) {
  const auto text = readAttribute(path);
  if (!text || text->empty()) return std::nullopt;
  int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

int32_t saturatedInt32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Units of the kernel scaled to the registry's: value * multiplier / divisor in 64 bits, kept in
// the signed 32-bit range; nullopt for a zero divisor or a product beyond 64 bits.
std::optional<int32_t> scaled(int64_t value, int64_t multiplier, int64_t divisor) {
  int64_t product = 0;
  if (divisor == 0 || __builtin_mul_overflow(value, multiplier, &product)) return std::nullopt;
  return saturatedInt32(product / divisor);
}

PropertyValueRef i32Value(std::optional<int32_t> value) { return value ? PropertyValue::i32(*value) : nullptr; }

// The folders of a sysfs class in name order.
std::vector<std::string> classMembers(std::string_view className) {
  std::vector<std::string> members;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(sysfsPath(className), error)) {
    members.push_back(item.path().string());
  }
  std::sort(members.begin(), members.end());
  return members;
}

bool isSystemBattery(const std::string& folder) {
  return readAttribute(folder + "/type") == "Battery" && readAttribute(folder + "/present") == "1" &&
         readAttribute(folder + "/scope") != "Device";
}

PropertyValueRef powerSourceProperty(const std::string& folder, std::string_view key) {
  if (key == kRegistryTemperature) {
    const auto tenths = readInteger(folder + "/temp");
    return i32Value(tenths ? scaled(*tenths, 10, 1) : std::nullopt);
  }
  if (key == kRegistryVoltage) {
    const auto microvolts = readInteger(folder + "/voltage_now");
    return i32Value(microvolts ? scaled(*microvolts, 1, 1000) : std::nullopt);
  }
  if (key == kRegistryInstantAmperage) {
    if (const auto microamperes = readInteger(folder + "/current_now")) return i32Value(scaled(*microamperes, 1, 1000));
    const auto microwatts = readInteger(folder + "/power_now");
    const auto microvolts = readInteger(folder + "/voltage_now");
    // W / V = A, so microwatts / microvolts is amperes; times 1000 gives mA.
    return i32Value(microwatts && microvolts ? scaled(*microwatts, 1000, *microvolts) : std::nullopt);
  }
  return nullptr;
}

PropertyValueRef backlightProperty(const std::string& folder, std::string_view key) {
  if (key == kRegistryBacklightControl) return PropertyValue::boolean(true);
  if (key != kRegistryDisplayParameters) return nullptr;
  const auto brightness = readInteger(folder + "/brightness");
  const auto maximum = readInteger(folder + "/max_brightness");
  const auto value = brightness && maximum ? scaled(*brightness, kRegistryBrightnessMax, *maximum) : std::nullopt;
  if (!value) return nullptr;
  auto level = PropertyDictionary::make({{"min", PropertyValue::i32(0)},
                                         {"max", PropertyValue::i32(kRegistryBrightnessMax)},
                                         {kRegistryValue, PropertyValue::i32(*value)}});
  return PropertyValue::dictionary(PropertyDictionary::make({{kRegistryBrightness, PropertyValue::dictionary(level)}}));
}

PropertyValueRef bootOptionsProperty(const std::string& file, std::string_view key) {
  if (key != kRegistryBootArgs) return nullptr;
  const auto commandLine = readAttribute(file);
  if (!commandLine || commandLine->empty()) return nullptr;
  return PropertyValue::string(repairedUtf8(*commandLine));
}

}  // namespace

RegistryService firstPowerSourceService() noexcept try {
  for (std::string& folder : classMembers("/class/power_supply")) {
    if (isSystemBattery(folder)) return intern(RegistryKind::PowerSource, std::move(folder));
  }
  return nullptr;
} catch (...) {
  return nullptr;
}

RegistryService firstBacklightControlService() noexcept try {
  std::vector<std::string> members = classMembers("/class/backlight");
  if (members.empty()) return nullptr;
  return intern(RegistryKind::Backlight, std::move(members.front()));
} catch (...) {
  return nullptr;
}

std::string bootOptionsNodePath() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.procRoot + "/cmdline";
}

RegistryService bootOptionsNode() noexcept try {
  std::string path = bootOptionsNodePath();
  if (!readAttribute(path)) return nullptr;
  return intern(RegistryKind::BootOptions, std::move(path));
} catch (...) {
  return nullptr;
}

PropertyValueRef copyRegistryProperty(RegistryService entry, std::string_view key) noexcept try {
  if (entry == nullptr) return nullptr;
  switch (entry->kind) {
    case RegistryKind::PowerSource:
      return powerSourceProperty(entry->path, key);
    case RegistryKind::Backlight:
      return backlightProperty(entry->path, key);
    case RegistryKind::BootOptions:
      return bootOptionsProperty(entry->path, key);
  }
  return nullptr;
} catch (...) {
  return nullptr;
}

}  // namespace tamsel::platform

#ifdef TAMSEL_TESTING
namespace tamsel::testing {

void setDeviceRegistryRoots(const std::string& sysfsRoot, const std::string& procRoot) {
  platform::Registry& r = platform::registry();
  std::lock_guard lock(r.mutex);
  r.sysfsRoot = sysfsRoot.empty() ? "/sys" : sysfsRoot;
  r.procRoot = procRoot.empty() ? "/proc" : procRoot;
}

}  // namespace tamsel::testing
#endif  // TAMSEL_TESTING
