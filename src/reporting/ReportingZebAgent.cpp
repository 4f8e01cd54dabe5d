// reportingZebCreateAgent: a reporting-service instance handed to the caller as its handle.
#include <tamsel/reporting/Reporting.h>

#include "linking/GameServicesDirectory.h"
#include "reporting/HalvaneObject.h"
#include "reporting/ReportingZebService.h"
#include "reporting/ServiceLoading.h"
#include "trace/Emit.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace tamsel {
namespace {

// Named in the version message.
constexpr const char* kCreateAgentPrototype =
    "HalvaneRef reportingZebCreateAgent(const char *, const char *, uint16_t, uint32_t)";

constexpr int32_t kGameServicesClientType = 5;

// The instance between its creation and the creation's return, shared with the configuration
// completion: an empty list there releases it, and the creation then gives null.
using InstanceCell = std::atomic<HalvaneInstanceRef>;

PropertyDictionaryRef sessionInfo(const zeb::Service& service, std::string version, uint32_t sessionID) {
  using zeb::SessionKey;
  const auto& keys = service.keys;
  return PropertyDictionary::make({
      {keys[SessionKey::ClientType], PropertyValue::i32(kGameServicesClientType)},
      {keys[SessionKey::ClientVersion], PropertyValue::string(std::move(version))},
      {keys[SessionKey::SessionID], PropertyValue::u32(sessionID)},
      {keys[SessionKey::BatchEvent], PropertyValue::i32(0)},
      // A number, where the agent's session info has a boolean.
      {keys[SessionKey::RequireUserInfo], PropertyValue::i32(0)},
  });
}

// The libraries whose presence the service checks, as Linux has them: VA-API for video
// processing, GStreamer as the media framework, the game-services framework directory, libnice
// for connectivity establishment (ICE), and the service itself.
std::vector<std::string> frameworksToCheck() {
  return {"libva.so.2", "libgstreamer-1.0.so.0", linking::gameServicesDirectory(), "libnice.so.10",
          reporting::kHalvaneFrameworkName};
}

void logServiceText(const PropertyValueRef& text) noexcept {
  const std::string* string = text ? text->stringValue() : nullptr;
  if (string == nullptr) return;
  TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingZeb, "Zeb Halvane: %s", string->c_str());
}

HalvaneConfigurationCompletion configurationCompletion(std::shared_ptr<InstanceCell> cell) {
  return [cell = std::move(cell)](const HalvaneBackendList& backends) {
    if (backends && !backends->empty()) return;
    TAMSEL_EMIT(trace::kLevelInfo, trace::kFileReportingZeb, "Zeb Halvane: can't configure the reporting agent.");
    // Only while the creation runs does the cell hold the instance; the creation keeps a
    // reference of its own meanwhile, so this never destroys the instance under its own call.
    cell->store(nullptr);
  };
}

HalvaneRef createAgent(uint32_t sessionID) {
  zeb::_reportingZebRunOnce();
  if (!zeb::_validClassAndSymbols()) return nullptr;
  const zeb::Service& service = zeb::service();
  HalvaneClass& halvaneClass = *service.halvaneClass;

  std::string version = zeb::serviceVersion(halvaneClass, kCreateAgentPrototype);
  const auto cell = std::make_shared<InstanceCell>(nullptr);
  // Emptied on every way out: the completion the service keeps holds the cell, and an instance
  // left in it would keep itself alive.
  const struct EmptiedOnExit {
    InstanceCell& cell;
    ~EmptiedOnExit() { cell.store(nullptr); }
  } emptied{*cell};
  cell->store(halvaneClass.initWithSessionInfo_userInfo_frameworksToCheck(
      sessionInfo(service, std::move(version), sessionID), nullptr, frameworksToCheck()));
  // Ours for the set-up calls: a synchronous empty completion empties the cell while the
  // instance is still being called.
  const HalvaneInstanceRef instance = cell->load();
  if (!instance) return nullptr;
  instance->setMessageLoggingBlock(logServiceText);
  instance->startConfigurationWithCompletionHandler(configurationCompletion(cell));
  // The cell's reference becomes the caller's handle, so a completion that fails later has
  // nothing to release under the caller.
  HalvaneInstanceRef configured = cell->exchange(nullptr);
  if (!configured) return nullptr;
  return HalvaneObject::makeServiceInstanceHandle(std::move(configured));
}

}  // namespace

HalvaneRef reportingZebCreateAgent(const char* /*unusedName*/, const char* /*unusedVersion*/,
                                   uint16_t /*unusedValue*/, uint32_t sessionID) noexcept {
  try {
    return createAgent(sessionID);
  } catch (const std::exception& failure) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGZEB,
                         "reportingZebCreateAgent: failed (%s); no reporting object.", failure.what());
  } catch (...) {
    TAMSEL_EMIT_PREFIXED(trace::kLevelError, TAMSEL_FILE_REPORTINGZEB,
                         "reportingZebCreateAgent: failed; no reporting object.");
  }
  return nullptr;
}

}  // namespace tamsel
