#include <tamsel/timing/TimingCollection.h>

#include "common/PosixLocale.h"

#include <cstdio>
#include <new>

namespace tamsel {

std::shared_ptr<TimingInstance> TimingInstance::createTimingInstanceWithStartTime(float t) noexcept {
  try {
    return std::make_shared<TimingInstance>(t);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::string TimingInstance::description() const noexcept {
  char text[64];
  {
    PosixLocaleScope posix;
    std::snprintf(text, sizeof text, "%f", static_cast<double>(stopTiming_ - startTiming_));
  }
  try {
    return text;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace tamsel
