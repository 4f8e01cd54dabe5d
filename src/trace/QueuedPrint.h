// A print record on its way from the caller's thread to the trace queue. It lives in its thread's
// record block (RecordBlocks.h) and is its own queue node, so handing it over allocates nothing.
// It holds either its message, formatted at the call, or the call itself, captured
// (PrintfCapture) to be formatted on the trace queue: the formatting then costs the caller
// nothing, and the text is still what the arguments gave at the time of the call.
#ifndef TAMSEL_TRACE_QUEUEDPRINT_H
#define TAMSEL_TRACE_QUEUEDPRINT_H

#include "trace/Records.h"

#include <cstdarg>
#include <cstdint>
#include <string_view>

namespace tamsel {
class SerialQueue;
}

namespace tamsel::trace {

struct QueuedPrint;

// Caller's side. The record of a call whose arguments are captured, to be formatted on the trace
// queue. `taken` is false when the format cannot be captured (it must be formatted at once); the
// record is nullptr when there is no room for it (out of memory, or the trace queue at its cap).
struct CapturedPrint {
  bool taken;
  QueuedPrint* record;
};
CapturedPrint capturedPrint(const PrintHeader& header, const char* format, va_list args) noexcept
    __attribute__((format(printf, 2, 0)));

// Caller's side. The record with its message formatted now; nullptr when formatting fails or there
// is no room.
QueuedPrint* formattedPrint(const PrintHeader& header, const char* format, va_list args) noexcept
    __attribute__((format(printf, 2, 0)));

// Before `queue` (the trace queue, a queue of its own) is shared: it lets go of what a run of
// records holds from one to the next whenever it stops running them, rather than after each.
void settlePrintsOn(SerialQueue& queue) noexcept;

// The message of a record from formattedPrint.
std::string_view formattedMessage(const QueuedPrint& record) noexcept;

// Caller's side. Hands the record to the trace queue, which writes and frees it.
void submitPrint(QueuedPrint* record) noexcept;

}  // namespace tamsel::trace

#endif
