// One OTLP/HTTP JSON connection: POSTs request bodies with libcurl and reads what the receiver
// answered. Used by the uploader's thread only; the connection is kept alive between requests.
#ifndef HALVANE_OTLPEXPORTER_H
#define HALVANE_OTLPEXPORTER_H

#include <chrono>
#include <cstdint>
#include <string>

namespace halvane {

struct ExportResult {
  enum class Outcome {
    Accepted,   // 2xx: the records are the receiver's (some may be counted as rejected)
    Retryable,  // 429, 502, 503, 504 or no answer: send again later
    Refused,    // any other status: never send again
  };
  Outcome outcome = Outcome::Retryable;
  long status = 0;             // 0: no answer (transport error)
  double retryAfterSeconds = 0;  // from Retry-After (both forms), clamped; 0 when absent
  uint64_t rejectedRecords = 0;  // partialSuccess.rejectedLogRecords
  std::string message;          // partialSuccess.errorMessage, the status message, or curl's error
};

class OtlpExporter {
 public:
  OtlpExporter();
  ~OtlpExporter();
  OtlpExporter(const OtlpExporter&) = delete;
  OtlpExporter& operator=(const OtlpExporter&) = delete;

  // False when libcurl could not be set up; post then always answers Retryable.
  bool usable() const { return curl_ != nullptr; }
  ExportResult post(const std::string& url, const std::string& body, std::chrono::milliseconds timeout);

  // Sets libcurl up for the process (once; later calls do nothing). False when that failed.
  static bool prepareLibrary();
  // Process exit, once no exporter is left: gives back what libcurl's set-up took.
  static void releaseLibrary();

  // The classification of a status, for a response that arrived.
  static ExportResult::Outcome classify(long status);

 private:
  void* curl_ = nullptr;
  void* headers_ = nullptr;
  std::string response_;
};

}  // namespace halvane

#endif
