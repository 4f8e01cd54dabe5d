#include "reporting/SystemStats.h"

namespace tamsel {
namespace {

// A registry number as the signed 32-bit integer a reader of that width gets: the low 32 bits.
int32_t int32Of(const PropertyValue* value) noexcept {
  if (value == nullptr) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(value->integerValue().value_or(0)));
}

int32_t registryInt32(platform::RegistryService service, const char* key) noexcept {
  return int32Of(platform::copyRegistryProperty(service, key).get());
}

// The "value" of the "brightness" of the display parameters; 0 when any part is absent.
int32_t brightnessValue(platform::RegistryService backlight) noexcept {
  const PropertyValueRef parameters = platform::copyRegistryProperty(backlight, platform::kRegistryDisplayParameters);
  const PropertyDictionary* outer = parameters ? parameters->dictionaryValue() : nullptr;
  const PropertyValue* brightness = outer ? outer->find(platform::kRegistryBrightness) : nullptr;
  const PropertyDictionary* inner = brightness ? brightness->dictionaryValue() : nullptr;
  return int32Of(inner ? inner->find(platform::kRegistryValue) : nullptr);
}

}  // namespace

double batteryTemperature(int32_t temperature) noexcept {
  return static_cast<uint16_t>(static_cast<uint32_t>(temperature)) / 100.0;
}

int16_t batteryPower(int32_t instantAmperage, int32_t voltage) noexcept {
  const auto current = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(instantAmperage)));
  // Wrapping multiplication in unsigned arithmetic: the signed product may overflow.
  const auto product =
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(current)) * static_cast<uint32_t>(voltage));
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(product / 1000)));
}

uint16_t backlightLevel(int32_t brightness) noexcept {
  if (brightness >= 65536) brightness = 65535;
  return static_cast<uint16_t>(static_cast<uint32_t>(brightness));
}

void addSystemStats(MutablePropertyDictionary& values, platform::RegistryService powerService,
                    platform::RegistryService backlightService) noexcept try {
  const int32_t temperature = registryInt32(powerService, platform::kRegistryTemperature);
  const int32_t amperage = registryInt32(powerService, platform::kRegistryInstantAmperage);
  const int32_t voltage = registryInt32(powerService, platform::kRegistryVoltage);
  values.set("BT", PropertyValue::f64(batteryTemperature(temperature)));
  values.set("ST", PropertyValue::f64(0.0));
  values.set("BP", PropertyValue::i32(batteryPower(amperage, voltage)));
  values.set("BLL", PropertyValue::u16(backlightLevel(brightnessValue(backlightService))));
} catch (...) {
  // Out of memory: the service gets what was set so far.
}

}  // namespace tamsel
