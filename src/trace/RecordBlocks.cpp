#include "trace/RecordBlocks.h"

#include "common/Futex.h"
#include "trace/QueueBudget.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace tamsel::trace {

struct RecordBlock {
  // Before the block is sealed: minus the records given back. Sealing (its thread moves on) adds
  // kSealed and the number of records carved from it, so the block is free exactly when the
  // balance comes to kSealed, whichever side gets it there.
  std::atomic<int64_t> balance{0};
  std::size_t bytes = 0;  // the whole block, header included
  RecordBlock* nextSpare = nullptr;
};

namespace {

constexpr int64_t kSealed = int64_t{1} << 40;
// The block's header takes a cache line of its own: the trace queue's give-backs do not touch the
// lines the caller is writing records into.
constexpr std::size_t kHeaderBytes = 64;
static_assert(sizeof(RecordBlock) <= kHeaderBytes);
constexpr std::size_t kRoom = kRecordBlockBytes - kHeaderBytes;
constexpr std::size_t kLargeRecord = kRoom / 4;
// Spare blocks kept for reuse; more go back to the general allocator.
constexpr std::size_t kMaxSpares = 16;

constexpr std::size_t roundedUp(std::size_t bytes) noexcept {
  return (bytes + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
}

unsigned char* roomOf(RecordBlock* block) noexcept { return reinterpret_cast<unsigned char*>(block) + kHeaderBytes; }

RecordBlock* makeBlock(std::size_t bytes) noexcept {
  void* memory = ::operator new(bytes, std::align_val_t{kHeaderBytes}, std::nothrow);
  if (memory == nullptr) return nullptr;
  auto* block = new (memory) RecordBlock;
  block->bytes = bytes;
  return block;
}

void freeBlock(RecordBlock* block) noexcept {
  block->~RecordBlock();
  ::operator delete(block, std::align_val_t{kHeaderBytes});
}

// The spare list's lock. A thread takes it about once per block, so its code is cold each time: a
// lock of the C library's costs a microsecond then, where this one costs a cache line. It is
// held for a few stores only.
class SpareLock {
 public:
  void lock() noexcept {
    unsigned round = 0;
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) queueing::idleSpin(round++);
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }
  // Child of a fork: a thread the child does not have may have held it.
  void reset() noexcept { held_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> held_{false};
};

struct Spares {
  SpareLock lock;
  // Written under the lock; read without it only to ask for its lines ahead.
  std::atomic<RecordBlock*> first{nullptr};
  std::size_t count = 0;  // guarded by lock
};
// Never destroyed: records are given back while other statics are torn down.
Spares* const gSpares = new Spares;

// A standard block, from the spares when there is one; nullptr when out of memory.
RecordBlock* takeBlock() noexcept {
  {
    const std::lock_guard lock(gSpares->lock);
    if (RecordBlock* block = gSpares->first.load(std::memory_order_relaxed)) {
      gSpares->first.store(block->nextSpare, std::memory_order_relaxed);
      --gSpares->count;
      block->nextSpare = nullptr;
      block->balance.store(0, std::memory_order_relaxed);
      return block;
    }
  }
  return makeBlock(kRecordBlockBytes);
}

void keepOrFree(RecordBlock* block) noexcept {
  if (block->bytes == kRecordBlockBytes) {
    const std::lock_guard lock(gSpares->lock);
    if (gSpares->count < kMaxSpares) {
      block->nextSpare = gSpares->first.load(std::memory_order_relaxed);
      gSpares->first.store(block, std::memory_order_relaxed);
      ++gSpares->count;
      return;
    }
  }
  freeBlock(block);
}

enum class Side { Caller, Queue };

void recycle(RecordBlock* block, Side side) noexcept {
  const std::size_t bytes = block->bytes;
  keepOrFree(block);
  if (side == Side::Queue) {
    recordWritten(bytes);
  } else {
    recordRefused(bytes);
  }
}

// The thread moves on from the block, of which it carved `records`.
void seal(RecordBlock* block, int64_t records) noexcept {
  const int64_t sealed = kSealed + records;
  if (block->balance.fetch_add(sealed, std::memory_order_acq_rel) + sealed == kSealed) recycle(block, Side::Caller);
}

// A block that is not the thread's own: admitted against the cap, or nullptr.
RecordBlock* admittedBlock(std::size_t bytes) noexcept {
  if (!admitRecord(bytes)) return nullptr;
  RecordBlock* block = bytes == kRecordBlockBytes ? takeBlock() : makeBlock(bytes);
  if (block == nullptr) recordRefused(bytes);
  return block;
}

RecordSpace ownBlockFor(std::size_t bytes) noexcept {
  const std::size_t whole = kHeaderBytes + bytes;
  RecordBlock* block = admittedBlock(whole);
  if (block == nullptr) return {};
  seal(block, 1);
  return {roomOf(block), block};
}

// Trivially destructible, so still usable while the thread's other locals are destroyed.
struct ThreadBlock {
  RecordBlock* block = nullptr;
  std::size_t used = 0;
  int64_t records = 0;
};
thread_local ThreadBlock tBlock;
thread_local bool tBlockRetired = false;

struct BlockRetirement {
  ~BlockRetirement() {
    tBlockRetired = true;
    if (tBlock.block != nullptr) seal(tBlock.block, tBlock.records);
    tBlock = {};
  }
};
thread_local BlockRetirement tBlockRetirement;

}  // namespace

// The room a common record takes (its header and two arguments).
constexpr std::size_t kCommonRecordBytes = 128;
constexpr std::size_t kCacheLine = 64;

// On x86-64 the prefetch for writing is an instruction of its own (which processors without it
// run as a no-op); elsewhere the compiler's default for a write prefetch.
#if defined(__x86_64__)
#define TAMSEL_WRITE_PREFETCH [[gnu::target("prfchw")]]
#else
#define TAMSEL_WRITE_PREFETCH
#endif

namespace {

// How far ahead of a thread's next record its lines are asked for. They were last read by the
// trace queue on another core, and coming over takes longer than a call: asked for at the call
// itself they would still be on their way when it writes them, as they are for the first ten
// calls of a burst or so before the processor's own stream prefetch sets in.
constexpr std::size_t kWriteAhead = 3 * kCommonRecordBytes;
// How near its block's end a record is when the lines of the move to the next block are asked for.
constexpr std::size_t kRolloverLead = 4 * kCommonRecordBytes;

TAMSEL_WRITE_PREFETCH inline void askForWriting(const unsigned char* from, const unsigned char* to) noexcept {
  const auto first = reinterpret_cast<std::uintptr_t>(from) & ~std::uintptr_t{kCacheLine - 1};
  for (std::uintptr_t line = first; line < reinterpret_cast<std::uintptr_t>(to); line += kCacheLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line), 1, 3);
  }
}

[[gnu::noinline]] TAMSEL_WRITE_PREFETCH void prepareRollover() noexcept {
  __builtin_prefetch(gSpares, 1, 3);
  prepareAdmission();
  // Read without the lock, so another thread may take this spare first: a prefetch never faults.
  if (RecordBlock* spare = gSpares->first.load(std::memory_order_relaxed)) {
    __builtin_prefetch(spare, 1, 3);
    askForWriting(roomOf(spare), roomOf(spare) + kWriteAhead);
  }
}

}  // namespace

TAMSEL_WRITE_PREFETCH void prepareRecordSpace() noexcept {
  const ThreadBlock& own = tBlock;
  if (own.block == nullptr) return;
  if (own.used + kCommonRecordBytes + kRolloverLead > kRoom) {
    prepareRollover();
    if (own.used + kCommonRecordBytes > kRoom) return;
  }
  const unsigned char* const room = roomOf(own.block);
  askForWriting(room + own.used, room + std::min(own.used + kWriteAhead, kRoom));
}

RecordSpace allocateRecordSpace(std::size_t bytes) noexcept {
  bytes = roundedUp(bytes);
  ThreadBlock& own = tBlock;
  if (own.block != nullptr && own.used + bytes <= kRoom) {
    void* room = roomOf(own.block) + own.used;
    own.used += bytes;
    ++own.records;
    return {room, own.block};
  }
  // Large records, and those of a thread whose locals are being destroyed, get a block alone.
  if (bytes > kLargeRecord || tBlockRetired) return ownBlockFor(bytes);
  static_cast<void>(&tBlockRetirement);  // registers the retirement for this thread
  RecordBlock* next = admittedBlock(kRecordBlockBytes);
  if (next == nullptr) return {};
  if (own.block != nullptr) seal(own.block, own.records);
  own = {next, bytes, 1};
  return {roomOf(next), next};
}

namespace {

// Records given back and not yet subtracted from their block's balance; the token holder's.
struct PendingRelease {
  RecordBlock* block = nullptr;
  int64_t records = 0;
};
PendingRelease gPending;

void giveBack(RecordBlock* block, int64_t records) noexcept {
  if (block->balance.fetch_sub(records, std::memory_order_acq_rel) - records == kSealed) recycle(block, Side::Queue);
}

}  // namespace

void releaseRecordSpace(RecordBlock* block) noexcept {
  if (gPending.block == block) {
    ++gPending.records;
    return;
  }
  settleRecordSpace();
  gPending = {block, 1};
}

void returnUnusedRecordSpace(RecordBlock* block) noexcept { giveBack(block, 1); }

void settleRecordSpace() noexcept {
  if (gPending.block == nullptr) return;
  const PendingRelease pending = std::exchange(gPending, {});
  giveBack(pending.block, pending.records);
}

void resetRecordBlocksInChild() noexcept {
  gSpares->lock.reset();
  gSpares->first.store(nullptr, std::memory_order_relaxed);
  gSpares->count = 0;
  tBlock = {};
  gPending = {};
}

}  // namespace tamsel::trace
