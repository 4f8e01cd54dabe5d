#include "reporting/UploadUrl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamsel {
namespace {

TEST(UploadUrlTest, OnlyNamesThatParseAsAbsoluteUrlsAreHandedOn) {
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"file:///var/tmp/call.log", "file:///var/tmp/call.log"},
      {"https://upload.example.org/logs?id=7", "https://upload.example.org/logs?id=7"},
      {"HTTPS://Upload.Example.org", "https://Upload.Example.org/"},
      {"spool://queue/item", "spool://queue/item"},
      {"/var/tmp/call.log", std::nullopt},
      {"call.log", std::nullopt},
      {"", std::nullopt},
      {"https://exa mple.org/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "null");
    EXPECT_EQ(uploadUrl(c.name), c.expected);
  }
}

}  // namespace
}  // namespace tamsel
