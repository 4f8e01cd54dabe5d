/*
 * Posts request bodies over one reusable libcurl handle and sorts the outcome into accepted,
 * retryable or refused. The constructor sets the options that stay the same, and post sets those
 * that vary by request, then reads the status, the Retry-After header and the JSON answer. The
 * process-wide set-up of libcurl is shared by all exporters and runs once.
 */
#include "OtlpExporter.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace halvane {
namespace {

// A response beyond this is not read (and not parsed).
constexpr std::size_t kMaxResponseBytes = 4 * 1024 * 1024;
// A Retry-After beyond this is taken as this.
constexpr double kMaxRetryAfterSeconds = 300;

std::once_flag curlInitialised;
bool curlUsable = false;

bool curlReady() {
  // A failed set-up is remembered, not tried again.
  std::call_once(curlInitialised, [] { curlUsable = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return curlUsable;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* response = static_cast<std::string*>(user);
  const std::size_t bytes = size * count;
  // Returning fewer bytes than were offered would make libcurl abort the transfer and lose the
  // status, so the excess is reported as consumed.
  if (response->size() + bytes > kMaxResponseBytes) return bytes;  // drained, not kept
  response->append(data, bytes);
  return bytes;
}

uint64_t numberOrString(const nlohmann::json& value) {
  // ProtoJSON writes 64-bit integers as strings, but plain numbers are accepted too: "12" and 12
  // both give 12. Unsigned is tested first because is_number_integer is also true for it. Negative
  // numbers, text that does not convert and other types give 0.
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) return static_cast<uint64_t>(std::max<int64_t>(0, value.get<int64_t>()));
  if (value.is_string()) {
    try {
      return std::stoull(value.get<std::string>());
    } catch (...) {
    }
  }
  return 0;
}

}  // namespace

OtlpExporter::OtlpExporter() {
  if (!curlReady()) return;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return;
  curl_ = curl;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "100-continue" round trip before each body.
  headers = curl_slist_append(headers, "Expect:");
  // libcurl does not copy the list, so it has to live as long as the handle uses it.
  headers_ = headers;
  // Keeps libcurl from using signals for timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Halvane/" HALVANE_VERSION_STRING " (OTLP/HTTP JSON; libcurl)");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  // The handle keeps this address, which holds because an exporter can be neither copied nor
  // moved.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response_);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is therefore returned as it is, and classify counts its 3xx status as Refused.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // Bodies are megabytes: larger pieces per send(2).
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024L);
}

bool OtlpExporter::prepareLibrary() { return curlReady(); }

void OtlpExporter::releaseLibrary() {
  // The once flag stays spent, so libcurl is not set up again after this and later exporters are
  // unusable.
  if (curlUsable) curl_global_cleanup();
  curlUsable = false;
}

OtlpExporter::~OtlpExporter() {
  if (curl_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

ExportResult::Outcome OtlpExporter::classify(long status) {
  if (status >= 200 && status < 300) return ExportResult::Outcome::Accepted;
  if (status == 429 || status == 502 || status == 503 || status == 504) return ExportResult::Outcome::Retryable;
  return ExportResult::Outcome::Refused;
}

ExportResult OtlpExporter::post(const std::string& url, const std::string& body, std::chrono::milliseconds timeout) {
  // Starts out as Retryable with status 0, which is what both early returns below rely on.
  ExportResult result;
  if (curl_ == nullptr) {
    result.message = "libcurl could not be set up";
    return result;
  }
  CURL* curl = static_cast<CURL*>(curl_);
  response_.clear();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // libcurl keeps only the pointer; body outlives its use because the transfer ends within this
  // call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // At least 1 ms, because libcurl reads 0 as no limit here and as its default for the connect
  // timeout.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeout.count())));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeout.count())));
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    result.message = curl_easy_strerror(code);
    return result;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  result.outcome = classify(result.status);
  curl_off_t retryAfter = 0;
  // Both forms arrive as seconds; a date in the past gives a negative value on older libcurl.
  if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK)
    result.retryAfterSeconds = std::clamp(static_cast<double>(retryAfter), 0.0, kMaxRetryAfterSeconds);
  // Parsing without exceptions: an empty or malformed answer gives a discarded value, which is not
  // an object, and the outcome from the status stands.
  const auto json = nlohmann::json::parse(response_, nullptr, false);
  if (json.is_object()) {
    if (auto partial = json.find("partialSuccess"); partial != json.end() && partial->is_object()) {
      if (auto rejected = partial->find("rejectedLogRecords"); rejected != partial->end())
        result.rejectedRecords = numberOrString(*rejected);
      if (auto message = partial->find("errorMessage"); message != partial->end() && message->is_string())
        result.message = message->get<std::string>();
    } else if (auto message = json.find("message"); message != json.end() && message->is_string()) {
      result.message = message->get<std::string>();
    }
  }
  return result;
}

}  // namespace halvane
