#include "trace/TraceState.h"

#include "platform/UnifiedLog.h"
#include "trace/QueuedPrint.h"

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

uint32_t gQzTraceErrorLogLevel = kQzTraceLevelUninit;
bool gQzTraceModuleFilterEnabled = false;
QzTraceOSLogHandle* gQzTraceOSLog = &tamsel::platform::gDefaultHandle;

namespace tamsel::trace {
namespace {

std::atomic<SerialQueue*> gQzTraceDispatchQueue{nullptr};

constexpr uint32_t kNoDiagnosticLevel = UINT32_MAX;
thread_local uint32_t tDiagnosticLevel = kNoDiagnosticLevel;
// Keeps the installed queue alive for the whole process.
std::shared_ptr<SerialQueue>* gDispatchQueueOwner = nullptr;

}  // namespace

constinit Settings gSettings;
static_assert(std::is_trivially_destructible_v<Settings>);

uint32_t diagnosticLevel() noexcept {
  const uint32_t level = tDiagnosticLevel;
  return level == kNoDiagnosticLevel ? globalLevel() : level;
}

DiagnosticLevel::DiagnosticLevel(uint32_t level) noexcept { tDiagnosticLevel = level; }
DiagnosticLevel::~DiagnosticLevel() { tDiagnosticLevel = kNoDiagnosticLevel; }

SerialQueue* dispatchQueue() noexcept { return gQzTraceDispatchQueue.load(std::memory_order_acquire); }

void installDispatchQueue() {
  if (dispatchQueue() != nullptr) return;
  // The owner is made before the queue is published, so an installed queue always stays alive.
  auto* owner = new (std::nothrow) std::shared_ptr<SerialQueue>();
  if (owner != nullptr) {
    try {
      *owner = SerialQueue::createDedicated(kLibraryIdentifier);
    } catch (...) {
    }
  }
  const bool haveQueue = owner != nullptr && *owner;
  if (haveQueue) settlePrintsOn(**owner);
  SerialQueue* candidate = haveQueue ? owner->get() : SerialQueue::main().get();
  SerialQueue* expected = nullptr;
  if (gQzTraceDispatchQueue.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel) && haveQueue) {
    gDispatchQueueOwner = owner;
    return;
  }
  delete owner;  // another thread installed its queue first, or there is none to keep
}

}  // namespace tamsel::trace
