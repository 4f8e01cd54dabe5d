// The console function YxLog and its replaceable output.
#include <tamsel/trace/YxLog.h>

#include "common/FileDescriptor.h"
#include "common/PosixFormat.h"
#include "platform/ProcessFacts.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr int kStandardError = 2;

void appendBanner(std::string& line) {
  timeval now{};
  gettimeofday(&now, nullptr);
  struct tm local{};
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  char stamp[64];
  const int length = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%06ld ", local.tm_year + 1900,
                                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                   static_cast<long>(now.tv_usec));
  if (length > 0) line.append(stamp, std::min(static_cast<std::size_t>(length), sizeof stamp - 1));
  line.append(tamsel::platform::programName());
  line.append("[").append(std::to_string(tamsel::platform::processId())).append("] ");
}

// One write, so that lines of concurrent callers do not interleave on a pipe or terminal.
void writeToStandardError(const char* bytes, uint32_t length, bool banner) {
  try {
    std::string line;
    if (banner) appendBanner(line);
    const std::string_view text(bytes == nullptr ? "" : bytes, bytes == nullptr ? 0 : length);
    line.append(text);
    if (text.empty() || text.back() != '\n') line.push_back('\n');
    tamsel::writeAll(kStandardError, line);
  } catch (...) {
  }
}

std::atomic<YxLogOutputFunction> gOutput{writeToStandardError};

}  // namespace

extern "C" void YxLogv(const char* format, va_list args) {
  if (format == nullptr) return;
  try {
    std::string text;
    if (!tamsel::formatPosix(text, format, args)) return;
    if (text.size() > std::numeric_limits<uint32_t>::max()) return;
    gOutput.load(std::memory_order_acquire)(text.c_str(), static_cast<uint32_t>(text.size()), true);
  } catch (...) {
  }
}

extern "C" void YxLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  YxLogv(format, args);
  va_end(args);
}

extern "C" YxLogOutputFunction YxLogSetOutputFunction(YxLogOutputFunction output) {
  return gOutput.exchange(output != nullptr ? output : writeToStandardError, std::memory_order_acq_rel);
}

extern "C" YxLogOutputFunction YxLogGetOutputFunction(void) { return gOutput.load(std::memory_order_acquire); }
