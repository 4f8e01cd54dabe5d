// Test seam of the timing subsystem: a controllable monotonic clock.
#ifndef TAMSEL_TIMING_TIMINGTESTING_H
#define TAMSEL_TIMING_TIMINGTESTING_H

#include <tamsel/common/Export.h>

#include <cstdint>

namespace tamsel::testing {

// Reads the monotonic tick counter; on Linux a tick is a nanosecond.
using MonotonicTickReader = uint64_t (*)() noexcept;

// Makes the time base read its ticks from `reader` (any thread may then call it); null restores
// the platform's counter. The tick rate stays the platform's.
TAMSEL_EXPORT void setMonotonicTickReader(MonotonicTickReader reader) noexcept;

}  // namespace tamsel::testing

#endif
