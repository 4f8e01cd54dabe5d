#include "trace/QueuedPrint.h"

#include "common/PosixFormat.h"
#include "common/PrintfFormatter.h"
#include "common/PrintfPlan.h"
#include "common/QueueState.h"
#include "trace/RecordBlocks.h"
#include "trace/Records.h"
#include "trace/StreamOutput.h"
#include "trace/TraceState.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace tamsel::trace {

namespace {
void writeQueued(queueing::CarriedNode* node) noexcept;
}

struct QueuedPrint : queueing::CarriedNode {
  QueuedPrint() noexcept : CarriedNode(writeQueued) {}
  RecordBlock* block = nullptr;
  PrintHeader header{};
  PrintfCall call{};       // format null: the message follows the record
  std::size_t length = 0;  // of the message that follows

  char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
  const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(alignof(QueuedPrint) <= kRecordAlignment);
static_assert(sizeof(QueuedPrint) % alignof(uint64_t) == 0, "captured slots follow the record");

namespace {

[[gnu::always_inline]] inline QueuedPrint* makeRecord(const PrintHeader& header, std::size_t extraBytes) noexcept {
  const RecordSpace space = allocateRecordSpace(sizeof(QueuedPrint) + extraBytes);
  if (space.bytes == nullptr) return nullptr;
  auto* record = new (space.bytes) QueuedPrint;
  record->block = space.block;
  record->header = header;
  return record;
}

// Token holder, once the record is written.
void freeRecord(QueuedPrint* record) noexcept {
  RecordBlock* block = record->block;
  record->~QueuedPrint();
  releaseRecordSpace(block);
}

// Caller's side, for a record not handed over.
void discardRecord(QueuedPrint* record) noexcept {
  RecordBlock* block = record->block;
  record->~QueuedPrint();
  returnUnusedRecordSpace(block);
}

// A message is a C string: a NUL it formatted ends it, as it would end a %s; one final newline is
// dropped, the line ends anyway.
std::string_view messageOf(const char* text, std::size_t length, bool mayHoldNul = true) noexcept {
  if (mayHoldNul) length = ::strnlen(text, length);
  if (length != 0 && text[length - 1] == '\n') --length;
  return {text, length};
}

// The text of a captured call, in a buffer the trace queue's token holder reuses (never
// destroyed: records are written up to the very end); false when the call cannot be formatted (a
// text past INT_MAX), which drops the record as at the call.
bool formatOnQueue(const PrintfCall& call, std::string_view& message) {
  static std::vector<char>& buffer = *new std::vector<char>(1024);
  int length = formatCaptured(buffer.data(), buffer.size(), call);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) >= buffer.size()) {
    buffer.resize(static_cast<std::size_t>(length) + 1);
    length = formatCaptured(buffer.data(), buffer.size(), call);
  }
  message = messageOf(buffer.data(), static_cast<std::size_t>(length), call.plan == nullptr || call.plan->mayWriteNul);
  return true;
}

// Set once the trace queue settles runs of records itself; until then each record is settled alone.
std::atomic<bool> gQueueSettles{false};

// What a run of records holds from one to the next: the stream, and counts of room to give back.
void settlePrints() noexcept {
  settleStream();
  settleRecordSpace();
}

void writeQueued(queueing::CarriedNode* node) noexcept {
  auto* record = static_cast<QueuedPrint*>(node);
  try {
    std::string_view message = formattedMessage(*record);
    if (record->call.format == nullptr || formatOnQueue(record->call, message)) {
      writeRecord(PrintRecord{record->header, message});
    }
  } catch (...) {
    // Out of memory on the trace queue: the record is dropped.
  }
  freeRecord(record);
  if (!gQueueSettles.load(std::memory_order_relaxed)) settlePrints();
}

}  // namespace

namespace {

// A call whose format takes strings, or has no plan: taken through a capture, which copies the
// strings. Apart from the common call, whose frame it would make larger.
[[gnu::noinline]] CapturedPrint capturedThroughCopy(const PrintHeader& header, const PrintfPlan* plan, const char* format,
                                                   va_list args) noexcept {
  PrintfCapture capture;
  if (!capture.take(plan, format, args)) return {false, nullptr};
  QueuedPrint* record = makeRecord(header, capture.storedSize());
  if (record != nullptr) record->call = capture.storeInto(record + 1, format);
  return {true, record};
}

}  // namespace

CapturedPrint capturedPrint(const PrintHeader& header, const char* format, va_list args) noexcept {
  const PrintfPlan* plan = printfPlanFor(format);
  if (plan == nullptr || !plan->numbersOnly) return capturedThroughCopy(header, plan, format, args);
  // The common call: its arguments are read straight into the record.
  QueuedPrint* record = makeRecord(header, plan->arguments.size() * sizeof(uint64_t));
  if (record != nullptr) record->call = storeNumbers(*plan, args, reinterpret_cast<uint64_t*>(record + 1));
  return {true, record};
}

QueuedPrint* formattedPrint(const PrintHeader& header, const char* format, va_list args) noexcept {
  try {
    struct Context {
      const PrintHeader* header;
      QueuedPrint* record;
    } context{&header, nullptr};
    const FormatStorage storage = [](void* opaque, std::size_t length) -> char* {
      auto& c = *static_cast<Context*>(opaque);
      c.record = makeRecord(*c.header, length + 1);
      return c.record == nullptr ? nullptr : c.record->text();
    };
    std::size_t length = 0;
    if (formatPosixInto(storage, &context, length, format, args) == nullptr) {
      if (context.record != nullptr) discardRecord(context.record);
      return nullptr;
    }
    context.record->length = messageOf(context.record->text(), length).size();
    return context.record;
  } catch (...) {
    return nullptr;
  }
}

void settlePrintsOn(SerialQueue& queue) noexcept {
  queueing::StateAccess::of(queue).settle = settlePrints;
  gQueueSettles.store(true, std::memory_order_relaxed);
}

std::string_view formattedMessage(const QueuedPrint& record) noexcept { return {record.text(), record.length}; }

void submitPrint(QueuedPrint* record) noexcept {
  SerialQueue* queue = dispatchQueue();
  if (queue == nullptr) {
    discardRecord(record);
    return;
  }
  queueing::submitCarried(queueing::StateAccess::shared(*queue), record);
}

}  // namespace tamsel::trace
