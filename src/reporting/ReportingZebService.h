// The reporting service as the game-services variant sees it: its own once-only loading of
// libHalvane.so.1, its own class reference and session-info keys, and its class check. Nothing
// here is shared with the per-call agent, which loads the service for itself.
#ifndef TAMSEL_REPORTING_REPORTINGZEBSERVICE_H
#define TAMSEL_REPORTING_REPORTINGZEBSERVICE_H

#include <tamsel/reporting/Halvane.h>

#include <array>
#include <string>

namespace tamsel::zeb {

// The session-info keys the variant uses, in the order the session info lists them.
enum SessionKey : std::size_t { ClientType, ClientVersion, SessionID, BatchEvent, RequireUserInfo, kSessionKeyCount };

// Process-wide; filled once by the loading and never changed or freed afterwards.
struct Service {
  HalvaneClassRef halvaneClass;  // none when the class is absent
  // The texts the plugin's key symbols point to; null until found.
  std::array<const char*, kSessionKeyCount> keys{};
};

// Opens the framework and reads the class and the keys, the first time only; every other call
// (concurrent ones included) waits for that one and returns. Any thread; never throws.
void _reportingZebRunOnce() noexcept;

// True when the class and all five keys are there; otherwise traced at ERROR, every call. Call
// after _reportingZebRunOnce.
bool _validClassAndSymbols() noexcept;

// The loaded service. Complete only when _validClassAndSymbols gave true.
const Service& service() noexcept;

// The plugin's "ZqBundleVersion", or "Unknown" (traced at ERROR, naming `asker`) when its bundle
// information lacks a text there. May throw what the plugin or an allocation throws.
std::string serviceVersion(const HalvaneClass& halvaneClass, const char* asker);

}  // namespace tamsel::zeb

#endif
