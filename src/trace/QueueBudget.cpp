#include "trace/QueueBudget.h"

#include "trace/Emit.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

namespace tamsel::trace {
namespace {

// Bytes a thread sums up before it adds them to the shared count: the cap is kept to within
// this much per thread, and the shared count's cache line is touched once per many records.
constexpr int64_t kBatchBytes = 64 * 1024;

std::atomic<int64_t> gCap{static_cast<int64_t>(kDefaultTraceQueueMemoryCap)};
std::atomic<int64_t> gHeld{0};  // bytes admitted and added here, less the bytes given back
std::atomic<uint64_t> gDropped{0};

// Admitted bytes a thread has not added to gHeld yet; added when the thread ends.
struct UnaddedBytes {
  int64_t bytes = 0;
  ~UnaddedBytes() {
    if (bytes != 0) gHeld.fetch_add(bytes, std::memory_order_relaxed);
  }
};
thread_local UnaddedBytes tUnadded;

// The trace queue's given-back bytes not yet taken from gHeld; only the queue's thread uses it.
int64_t gUnreleased = 0;

// After a burst the freed records stay with the allocator: once the queue has held this much and
// is almost empty again, what the allocator keeps beyond a small reserve goes back to the system.
// The most the queue held since the last trim; only the queue's thread uses it.
constexpr int64_t kTrimAfterBytes = 32 * 1024 * 1024;
constexpr int64_t kKeptReserveBytes = 1024 * 1024;
int64_t gPeakHeld = 0;

void giveBackAfterBurst(int64_t held) noexcept {
  if (held > gPeakHeld) gPeakHeld = held;
  if (gPeakHeld < kTrimAfterBytes || held > kKeptReserveBytes) return;
  gPeakHeld = held;
  malloc_trim(kKeptReserveBytes);
}

}  // namespace

void prepareAdmission() noexcept { __builtin_prefetch(&gHeld, 0, 3); }

bool admitRecord(std::size_t bytes) noexcept {
  const auto size = static_cast<int64_t>(bytes);
  UnaddedBytes& unadded = tUnadded;
  if (gHeld.load(std::memory_order_relaxed) + unadded.bytes + size > gCap.load(std::memory_order_relaxed)) {
    gDropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  unadded.bytes += size;
  if (unadded.bytes >= kBatchBytes) {
    gHeld.fetch_add(unadded.bytes, std::memory_order_relaxed);
    unadded.bytes = 0;
  }
  return true;
}

void recordRefused(std::size_t bytes) noexcept {
  gHeld.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

void recordWritten(std::size_t bytes) noexcept {
  gUnreleased += static_cast<int64_t>(bytes);
  if (gUnreleased >= kBatchBytes) {
    const int64_t held = gHeld.fetch_sub(gUnreleased, std::memory_order_relaxed) - gUnreleased;
    gUnreleased = 0;
    giveBackAfterBurst(held);
  }
  if (gDropped.load(std::memory_order_relaxed) == 0) return;
  const int64_t cap = gCap.load(std::memory_order_relaxed);
  if (gHeld.load(std::memory_order_relaxed) >= cap / 2) return;
  const uint64_t dropped = gDropped.exchange(0, std::memory_order_relaxed);
  if (dropped == 0) return;
  TAMSEL_EMIT(kLevelError, kFileBase, "%llu trace records were dropped: the trace queue held more than %lld bytes.",
              static_cast<unsigned long long>(dropped), static_cast<long long>(cap));
}

void resetQueueBudgetInChild() noexcept {
  gHeld.store(0, std::memory_order_relaxed);
  gUnreleased = 0;
  gPeakHeld = 0;
  tUnadded.bytes = 0;
}

}  // namespace tamsel::trace

namespace tamsel::testing {

void setTraceQueueMemoryCap(std::size_t bytes) noexcept {
  trace::gCap.store(static_cast<int64_t>(bytes), std::memory_order_relaxed);
}

}  // namespace tamsel::testing
