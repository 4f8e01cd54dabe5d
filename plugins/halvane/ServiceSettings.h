// The service's settings: keys of the preference domain org.drevin.Halvane, read through the
// library's preferences store (so tamsel-defaults edits them). Read afresh for every session.
#ifndef HALVANE_SERVICESETTINGS_H
#define HALVANE_SERVICESETTINGS_H

#include <cstdint>
#include <string>

namespace halvane {

inline constexpr const char* kPreferenceDomain = "org.drevin.Halvane";
// A spool line never exceeds this; a message that would is refused.
inline constexpr std::size_t kMaxLineBytes = 256 * 1024;

struct ServiceSettings {
  // "UploadEndpoint": base URL of an OTLP/HTTP receiver (http:// or https://); records go to
  // <endpoint>/v1/logs. Empty: upload off, the spool only.
  std::string endpoint;
  // "DashboardAddress": where the sessions can be looked at; handed to the client as the
  // session's address when an endpoint is configured too.
  std::string dashboardAddress;
  // "SpoolDirectory": absolute path. Default $XDG_STATE_HOME/org.drevin.conference/Halvane, with
  // ~/.local/state when XDG_STATE_HOME is unset or relative.
  std::string spoolDirectory;
  // "SpoolByteLimit": the spool's size cap; oldest finished sessions go first.
  uint64_t spoolByteLimit = 256ULL * 1024 * 1024;
  // "RequestByteLimit": the largest request body, at least one line's cap.
  uint64_t requestByteLimit = 4ULL * 1024 * 1024;
  // "UploadTimeout": seconds one request may take.
  double uploadTimeoutSeconds = 10;
  // "ShutdownTimeout": seconds that a flush waits for the upload, and that the process's exit
  // grants the uploader, backoff waits included.
  double shutdownTimeoutSeconds = 2;
  // "TimeScale": factor on the service's own clock (log timer, retry backoff); 0.01 makes a
  // six-minute call's timers run in under four seconds.
  double timeScale = 1;

  bool uploadEnabled() const { return !endpoint.empty(); }
  // The endpoint as diagnostics show it: a user name and password in it read "***".
  std::string endpointForDisplay() const;

  // The current settings; out-of-range values are clamped, malformed ones keep their default.
  static ServiceSettings read();
};

}  // namespace halvane

#endif
