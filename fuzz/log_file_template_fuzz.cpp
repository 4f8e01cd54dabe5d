// Feeds arbitrary log-file templates to the template rule and the expansion. Whatever the
// template, a safe one expands to at most 2047 bytes and an unsafe one is never formatted.
//
// Input: the first byte splits the rest into a home folder (its first `byte % 64` bytes) and the
// template, so that "~/" expansion with odd homes (percent signs included) is reached too.
#include "trace/LogFileTemplate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using tamsel::trace::kLogFileNameMax;

tamsel::trace::LogFileNameValues values() {
  tamsel::trace::LogFileNameValues v;
  v.programName = "fuzz%n%s";
  v.processId = 412;
  v.year = 2017;
  v.month = 7;
  v.day = 14;
  v.hour = 9;
  v.minute = 5;
  return v;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t homeSize = std::min<std::size_t>(data[0] % 64, rest.size());
  const std::string home = rest.substr(0, homeSize);
  const std::string templ = rest.substr(homeSize);

  const std::string withHome = tamsel::trace::expandHomeInTemplate(templ, home.c_str());
  if (templ.rfind("~/", 0) == 0) check(withHome.size() <= kLogFileNameMax);

  for (const std::string* candidate : {&templ, &withHome}) {
    const bool safe = tamsel::trace::logFileTemplateIsSafe(*candidate);
    const auto name = tamsel::trace::expandLogFileTemplate(*candidate, values());
    check(name.has_value() == safe);
    if (name) check(name->size() <= kLogFileNameMax);
  }
  return 0;
}
