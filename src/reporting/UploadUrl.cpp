#include "reporting/UploadUrl.h"

#include <curl/curl.h>

#include <memory>

namespace tamsel {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

}  // namespace

std::optional<std::string> uploadUrl(const char* name) noexcept try {
  if (name == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // Schemes the parser does not know are still URLs: the service decides what it can upload.
  if (url == nullptr || curl_url_set(url.get(), CURLUPART_URL, name, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, TextDeleter> owned(text);
  return std::string(text);
} catch (...) {
  return std::nullopt;
}

}  // namespace tamsel
