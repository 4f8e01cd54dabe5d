// The members of the event family about media and the device: video properties and pauses,
// tiers, mode, thermal state, timings, frame sizes and rectangles.
#include <tamsel/reporting/Reporting.h>
#include <tamsel/timing/TimingCollection.h>

#include "reporting/EventPayload.h"
#include "reporting/EventSubmission.h"

#include <array>

namespace tamsel {

using reporting::EventPayload;
using reporting::submitEvent;

namespace {
// The names of the TimingCollection keys 0 to 14.
constexpr std::array<const char*, 15> kTimingKey{"ICE",     "StartSIP",     "SIP",      "StartSKE", "SKE",
                                                 "Audio",   "Video",        "FirstFrame", "GetBlob",  "GetBlobRelay",
                                                 "ICERelay", "DTLS",        "StartConn", "ULMConnect",
                                                 "TotalConnection"};
}  // namespace

// The payload is finished before submitEvent is entered, so it is built on the caller's thread.
// The catch is needed because an exception leaving a noexcept function ends the process; a failure
// while building or submitting is swallowed and the caller gets no sign of it.
void reportingModeRoleTransportLog(HalvaneRef agent, uint16_t type, uint16_t deviceRole, uint16_t transportType) noexcept {
  if (agent == nullptr) return;
  try {
    submitEvent(agent, "reportingModeRoleTransportLog", 29, type,
                EventPayload(2)
                    .add("DeviceRole", PropertyValue::u16(deviceRole))
                    .add("TransportType", PropertyValue::u16(transportType))
                    .build());
  } catch (...) {
  }
}

// The tier pointer must lead to at least five readable values, since elements 0 to 4 are read
// without a length: element 0 goes out as Tier, element 4 as BitRate. Mode is a separate argument
// and not a sixth element. The values are copied here, so the array need only live for the call.
void reportingTierLog(HalvaneRef agent, uint16_t type, const uint32_t* tier, uint32_t mode) noexcept {
  if (agent == nullptr || tier == nullptr) return;
  try {
    submitEvent(agent, "reportingTierLog", 35, type,
                EventPayload(6)
                    .add("Tier", PropertyValue::u32(tier[0]))
                    .add("Dup", PropertyValue::u32(tier[1]))
                    .add("Bundle", PropertyValue::u32(tier[2]))
                    .add("Payload", PropertyValue::u32(tier[3]))
                    .add("BitRate", PropertyValue::u32(tier[4]))
                    .add("Mode", PropertyValue::u32(mode))
                    .build());
  } catch (...) {
  }
}

void reportingPerfTimes(HalvaneRef agent, uint16_t type, const std::shared_ptr<TimingCollection>& timings) noexcept {
  if (agent == nullptr || !timings) return;
  try {
    EventPayload payload(kTimingKey.size());
    // The key serves both as the TimingCollection key and as the index into kTimingKey, so the
    // order of the names must follow the numbering of the keys. An inserted name would shift all
    // the names after it onto other timings.
    for (int32_t key = 0; key < static_cast<int32_t>(kTimingKey.size()); ++key) {
      // A key that is absent or has no valid timing is left out instead of being sent as zero, so
      // the number of entries varies from 0 to 15.
      if (timings->hasKey(key) && timings->isValidTimingForKey(key)) {
        // The timing is scaled by 1000: a valid 0.25 under key 2 is sent as SIP with 250.0.
        payload.add(kTimingKey[static_cast<std::size_t>(key)], PropertyValue::f32(timings->timingForKey(key) * 1000.0f));
      }
    }
    // Submitted even when no key passed the test; the payload is then built with nothing added to
    // it.
    submitEvent(agent, "reportingPerfTimes", 34, type, payload.build());
  } catch (...) {
  }
}

// The category comes from the caller here, together with the type, so one function can report the
// same three properties under different categories. The numbers are passed on as signed values
// without a range check.
void reportingVideoProp(HalvaneRef agent, uint16_t category, uint16_t type, int32_t width, int32_t height,
                        int32_t frameRate) noexcept {
  if (agent == nullptr) return;
  try {
    submitEvent(agent, "reportingVideoProp", category, type,
                EventPayload(3)
                    .add("Width", PropertyValue::i32(width))
                    .add("Height", PropertyValue::i32(height))
                    .add("Framerate", PropertyValue::i32(frameRate))
                    .build());
  } catch (...) {
  }
}

void reportingThermal(HalvaneRef agent, uint16_t type, int32_t thermalLevel) noexcept {
  if (agent == nullptr) return;
  try {
    submitEvent(agent, "reportingThermal", 36, type,
                EventPayload(2)
                    .add("Thermal", PropertyValue::i32(thermalLevel))
                    .add("Charging", PropertyValue::string("Yes"))
                    .build());
  } catch (...) {
  }
}

void reportingVideoPaused(HalvaneRef agent, uint16_t type, bool degraded) noexcept {
  if (agent == nullptr) return;
  try {
    submitEvent(agent, "reportingVideoPaused", 8, type, EventPayload(1).add("Degr", PropertyValue::boolean(degraded)).build());
  } catch (...) {
  }
}

// Category 39 is shared, and the type tells its events apart: this one is type 0, while
// reportingRemoteFrameSize uses type 2. Both types are fixed here, not chosen by the caller.
void reportingWexaCallStart(HalvaneRef agent, bool send, int64_t time, uint32_t mode, uint32_t nonce) noexcept {
  if (agent == nullptr) return;
  try {
    submitEvent(agent, "reportingWexaCallStart", 39, 0,
                EventPayload(4)
                    .add("Send", PropertyValue::boolean(send))
                    .add("Time", PropertyValue::i64(time))
                    .add("Mode", PropertyValue::u32(mode))
                    .add("Nonce", PropertyValue::u32(nonce))
                    .build());
  } catch (...) {
  }
}

void reportingRemoteFrameSize(HalvaneRef agent, uint32_t width, uint32_t height) noexcept {
  if (agent == nullptr) return;
  try {
    submitEvent(agent, "reportingRemoteFrameSize", 39, 2,
                EventPayload(2).add("Width", PropertyValue::u32(width)).add("Height", PropertyValue::u32(height)).build());
  } catch (...) {
  }
}

// The rectangle arrives by value and its four members are sent as doubles, unrounded and without a
// check for empty or negative sizes.
void reportingVisualRectangle(HalvaneRef agent, uint16_t type, ReportingRectangle rectangle) noexcept {
  if (agent == nullptr) return;
  try {
    submitEvent(agent, "reportingVisualRectangle", 60, type,
                EventPayload(4)
                    .add("OriginX", PropertyValue::f64(rectangle.x))
                    .add("OriginY", PropertyValue::f64(rectangle.y))
                    .add("SizeWidth", PropertyValue::f64(rectangle.width))
                    .add("SizeHeight", PropertyValue::f64(rectangle.height))
                    .build());
  } catch (...) {
  }
}

}  // namespace tamsel
