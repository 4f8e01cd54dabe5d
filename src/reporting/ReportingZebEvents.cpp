// The game-services variant's reporting entry points: each builds its payload and sends it to
// the handle's service instance on the caller's thread, ignoring the answer.
#include <tamsel/reporting/Reporting.h>
#include <tamsel/timing/TimingCollection.h>

#include "common/Truncation.h"
#include "common/Utf8.h"
#include "reporting/HalvaneObject.h"
#include "trace/Emit.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace tamsel {
namespace {

constexpr uint16_t kCategoryConnecting = 1;
constexpr uint16_t kCategoryPerfTimes = 34;
constexpr uint16_t kCategoryAppInfo = 40;

// The names of the timing keys 0 to 6.
constexpr char timingKey[7][16] = {"HolePunch", "GetLocalBlob", "getRemoteBlob", "ICE",
                                   "RelayInit", "RelayAlloc",   "ICERelay"};

// The handle's instance; null for a null handle, and for an agent's handle (traced).
HalvaneInstanceRef instanceOf(HalvaneRef handle, const char* operation) noexcept {
  if (handle == nullptr) return nullptr;
  HalvaneInstanceRef instance = HalvaneObject::serviceInstanceOf(handle);
  if (!instance) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGZEB,
                         "%s: not a game-services reporting object; nothing sent.", operation);
  }
  return instance;
}

// Builds the payload with `build` and sends it; whatever fails (an allocation, a plugin that
// throws) is traced and the message is lost, as a refused one is.
template <typename Build>
void sendBuilt(const HalvaneInstanceRef& instance, const char* operation, uint16_t category, uint16_t type,
               Build&& build) noexcept {
  try {
    HalvaneError error;
    instance->sendMessageWithCategory_type_payload_error(category, type, std::forward<Build>(build)(), &error);
  } catch (const std::exception& failure) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGZEB, "%s: failed (%s); message lost.",
                         operation, failure.what());
  } catch (...) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGZEB, "%s: failed; message lost.", operation);
  }
}

// A caller's text as a string value, or null when it is missing or is not UTF-8 (it cannot be
// converted, so the entry list ends there).
PropertyValueRef convertedText(const char* text) {
  if (text == nullptr || !isUtf8(text)) return nullptr;
  return PropertyValue::string(text);
}

// Entries from (key, text) pairs, stopping at the first text that is missing or cannot be converted.
PropertyDictionaryRef textsUntilFirstMissing(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  std::vector<PropertyDictionary::Entry> entries;
  for (const auto& [key, text] : pairs) {
    PropertyValueRef value = convertedText(text);
    if (!value) break;
    entries.emplace_back(key, std::move(value));
  }
  return PropertyDictionary::make(std::move(entries));
}

std::string nodesText(int32_t lower, int32_t higher, int32_t second) {
  char text[40];
  std::snprintf(text, sizeof text, "%d%d,%d", lower, higher, second);
  return text;
}

// Seconds as whole milliseconds: the product is single precision, truncated to 64 bits, and
// its low 32 bits are printed unsigned.
std::string millisecondsText(float seconds) {
  const float milliseconds = seconds * 1000.0f;
  char text[16];
  std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(truncatedLow64(milliseconds)));
  return text;
}

}  // namespace

void reportingZebLog(HalvaneRef handle, uint16_t category, uint16_t type, const char* key,
                     const char* value) noexcept {
  const HalvaneInstanceRef instance = instanceOf(handle, "reportingZebLog");
  if (!instance) return;
  sendBuilt(instance, "reportingZebLog", category, type, [&]() -> PropertyDictionaryRef {
    if (key == nullptr || value == nullptr || *value == '\0') return nullptr;
    return textsUntilFirstMissing({{key, value}});
  });
}

void reportingZebAppInfo(HalvaneRef handle, const char* appName, const char* partName) noexcept {
  const HalvaneInstanceRef instance = instanceOf(handle, "reportingZebAppInfo");
  if (!instance) return;
  sendBuilt(instance, "reportingZebAppInfo", kCategoryAppInfo, 0,
            [&] { return textsUntilFirstMissing({{"AppName", appName}, {"PartName", partName}}); });
}

void connectingZebLog(HalvaneRef handle, uint32_t first, uint32_t second) noexcept {
  const HalvaneInstanceRef instance = instanceOf(handle, "connectingZebLog");
  if (!instance) return;
  const bool firstIsLower = first < second;
  const uint32_t lower = firstIsLower ? first : second;
  const uint32_t higher = firstIsLower ? second : first;
  sendBuilt(instance, "connectingZebLog", kCategoryConnecting, firstIsLower ? 0 : 1, [&] {
    const auto asSigned = [](uint32_t node) { return static_cast<int32_t>(node); };
    return PropertyDictionary::make(
        {{"Nodes", PropertyValue::string(nodesText(asSigned(lower), asSigned(higher), asSigned(second)))}});
  });
}

void perfTimerStart(const std::shared_ptr<TimingCollection>& collection, int32_t key) noexcept {
  if (collection) collection->startTimingForKey(key);
}

void perfTimerStop(const std::shared_ptr<TimingCollection>& collection, int32_t key) noexcept {
  if (collection) collection->stopTimingForKey(key);
}

void reportingZebPerfTimes(HalvaneRef handle, uint16_t type,
                           const std::shared_ptr<TimingCollection>& collection) noexcept {
  const HalvaneInstanceRef instance = instanceOf(handle, "reportingZebPerfTimes");
  if (!instance || !collection) return;
  sendBuilt(instance, "reportingZebPerfTimes", kCategoryPerfTimes, type, [&] {
    const MutablePropertyDictionaryRef payload = MutablePropertyDictionary::make();
    for (int32_t key = 0; key < 7; ++key) {
      if (!collection->hasKey(key)) continue;
      payload->set(timingKey[key], PropertyValue::string(millisecondsText(collection->timingForKey(key))));
    }
    return payload;
  });
}

}  // namespace tamsel
