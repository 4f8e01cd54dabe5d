// Memory for records on their way from a caller's thread to the trace queue.
//
// Each thread carves its records out of a block of its own, one after the other: a pointer bump,
// no lock, no general allocator. The trace queue gives each record back once it is written, in
// any order, and a block whose records are all given back (and which its thread has moved on
// from) becomes a spare that any thread may take next. So a record costs no allocation and no
// free on another thread, and a thread that traced and went idle keeps one block.
//
// The trace queue's memory cap is charged per block: a record that would need a block past the
// cap is dropped and counted (QueueBudget.h).
#ifndef TAMSEL_TRACE_RECORDBLOCKS_H
#define TAMSEL_TRACE_RECORDBLOCKS_H

#include <cstddef>

namespace tamsel::trace {

// The room records share. A record larger than a quarter of it gets a block of its own.
inline constexpr std::size_t kRecordBlockBytes = 32 * 1024;
// Every record's room is aligned to this.
inline constexpr std::size_t kRecordAlignment = 16;

struct RecordBlock;

struct RecordSpace {
  void* bytes = nullptr;  // null: no room (out of memory, or the queue at its cap)
  RecordBlock* block = nullptr;
};

// Caller's side, at the start of a call: asks for the lines its record will most likely be
// written into, and those of the next few records, for writing. A block's lines were last read by
// the trace queue, so without this the push waits for them to come over; asked for a few calls
// ahead, they are there when written.
// In a block's last few records it also asks for the lines the move to the next block touches
// (the spare list, the next spare, the queue's memory count): cold by then, they would cost that
// call a microsecond.
void prepareRecordSpace() noexcept;

// Caller's side: room for a record of `bytes`, to be given back with releaseRecordSpace.
RecordSpace allocateRecordSpace(std::size_t bytes) noexcept;

// The trace queue's token holder, once per record: the record's room in `block` is free again.
// Records come back in runs from one block, so the count of a run is given back at once: when a
// record of another block comes back, or at settleRecordSpace.
void releaseRecordSpace(RecordBlock* block) noexcept;
// The trace queue's token holder, when it stops running records: gives back what is counted.
void settleRecordSpace() noexcept;
// Caller's side: the room of a record that was never handed over is free again.
void returnUnusedRecordSpace(RecordBlock* block) noexcept;

// Child of a fork: the spares and this thread's block are left behind (the parent's records in
// them are not the child's; their pages stay shared with the parent), and the spare list's lock,
// which a thread the child does not have may have held, is released.
void resetRecordBlocksInChild() noexcept;

}  // namespace tamsel::trace

#endif
