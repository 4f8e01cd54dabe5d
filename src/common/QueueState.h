// The state behind a SerialQueue handle, and the rules by which its closures are run.
//
// Order. Nodes wait in one intrusive first-in first-out list: a push exchanges the list's last
// node for its own and then links the former last to it, so the token holder reads the nodes in
// the order of those exchanges, each node's link naming the next. It never has to walk a whole
// chain before it can run the first node, and knows each next node while it runs the one before.
// A list emptied by the holder keeps the queue's own place-holder node, so the last node run can
// be let go of. Between a push's exchange and its link the holder may briefly see no next node
// though one exists: it waits for the link, which comes a few instructions later.
//
// Run token. While a queue has nodes, exactly one party holds its run token: the producer whose
// push found the queue idle, the worker pool's ready list, a pool worker, the queue's dedicated
// thread, or a thread in sync. Only the holder takes nodes off the queue, so a queue never runs
// two closures at once. The token is given up when the holder finds the queue empty (the last
// node, the place-holder, is marked idle in one compare-and-swap, so a racing push either lands
// before and is run, or finds the idle mark and takes the token itself).
//
// Lifetime. The holder keeps the state alive through `keepAlive`, so a handle may be released
// from inside one of its own closures and what was accepted still runs. Once the token has been
// passed on, the former holder touches the state only while it holds a reference of its own.
#ifndef TAMSEL_COMMON_QUEUESTATE_H
#define TAMSEL_COMMON_QUEUESTATE_H

#include <tamsel/common/SerialQueue.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tamsel::queueing {

class DedicatedRunner;
struct NodeCache;

// What a queue holds: a submitted closure, a sync call's barrier, a node that carries its own
// work and memory, or the queue's own place-holder (never run).
enum class NodeKind : uint8_t { kClosure, kBarrier, kCarried, kPlaceHolder };

struct QueueNode {
  explicit QueueNode(NodeKind nodeKind) noexcept : kind(nodeKind) {}
  // The next node in the queue, written once by the push after this one. Outside a queue, free
  // for the node's owner to link its own lists with.
  QueueNode* next = nullptr;
  const NodeKind kind;
};

// One submitted closure (never empty).
struct ClosureNode : QueueNode {
  ClosureNode() noexcept : QueueNode(NodeKind::kClosure) {}
  NodeCache* home = nullptr;  // the cache the node goes back to once run (NodePool.h)
  SerialQueue::Closure closure;
};

// Stands in the queue for a sync call. It lives on the syncing thread's stack; whoever reaches it
// passes the run token to that thread and must not touch the barrier afterwards.
struct SyncBarrier : QueueNode {
  SyncBarrier() noexcept : QueueNode(NodeKind::kBarrier) {}
  std::atomic<uint32_t> handedOver{0};
};

// A node whose owner made it part of its own object: `run` does the work and frees the node,
// which the queue does not touch afterwards. A child of a fork keeps the parent's carried nodes
// unrun, as it keeps its closures.
struct CarriedNode : QueueNode {
  using Run = void (*)(CarriedNode* node) noexcept;
  explicit CarriedNode(Run work) noexcept : QueueNode(NodeKind::kCarried), run(work) {}
  const Run run;
};

// A node's link, written by the push after it while the holder may be reading it.
inline std::atomic_ref<QueueNode*> linkOf(QueueNode* node) noexcept { return std::atomic_ref<QueueNode*>(node->next); }

// The idle mark: the low bit of the last node's address (nodes are aligned to pointers).
inline constexpr std::uintptr_t kIdleBit = 1;
inline QueueNode* markedIdle(QueueNode* node) noexcept {
  return reinterpret_cast<QueueNode*>(reinterpret_cast<std::uintptr_t>(node) | kIdleBit);
}
inline bool isMarkedIdle(const QueueNode* node) noexcept { return (reinterpret_cast<std::uintptr_t>(node) & kIdleBit) != 0; }
inline QueueNode* unmarked(QueueNode* node) noexcept {
  return reinterpret_cast<QueueNode*>(reinterpret_cast<std::uintptr_t>(node) & ~kIdleBit);
}

// The sync-waiter word: number of waiting sync calls in the low bits, a wake-up epoch above.
inline constexpr uint32_t kSyncWaiterMask = 0xffffu;
inline constexpr uint32_t kSyncEpochStep = 0x10000u;

}  // namespace tamsel::queueing

namespace tamsel {

struct SerialQueue::State {
  State(std::string_view name, bool withOwnThread);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Any thread. Adds a node; true when the queue was idle, so the caller now holds the run token
  // and must run or schedule the queue. One exchange and one store.
  bool push(queueing::QueueNode* node) noexcept { return linkAfter(exchangeLast(node), node); }
  // The two steps of a push, apart only in a test of the moment between them: the node becomes
  // the newest, then the former newest (the answer of the first step) links to it.
  queueing::QueueNode* exchangeLast(queueing::QueueNode* node) noexcept;
  static bool linkAfter(queueing::QueueNode* former, queueing::QueueNode* node) noexcept;

  // Token holder. Takes the oldest node off the queue; nullptr when there is none, or when the
  // next one is still being linked (then `hasWork` is true).
  queueing::QueueNode* popNext() noexcept;
  // Token holder. Whether a node waits or is being pushed.
  bool hasWork() const noexcept;

  // Token holder. Gives the token up when nothing waits; false (token kept, owner unchanged)
  // when nodes arrived. On true the state may already be gone.
  bool tryGoIdle() noexcept;

  // Child of a fork: the queue goes idle, giving up its nodes (oldest first, up to any link a
  // push of a thread the child does not have left unwritten) and leaving `keepAlive` as it was.
  queueing::QueueNode* abandonWork() noexcept;

  // Token holder: keeps the state alive while the queue has work.
  std::shared_ptr<State> keepAlive;
  // The thread running the queue's closures (or a sync's closure); default when none.
  std::atomic<std::thread::id> owner{};
  // Waiting sync calls and their wake-up epoch; also a futex word.
  std::atomic<uint32_t> syncWord{0};
  // Guarded by the worker pool's mutex: the queue's place in the pool's ready list.
  bool inReadyList = false;
  State* readyPrev = nullptr;
  State* readyNext = nullptr;
  // Set for queues with a thread of their own; null for strands over the worker pool.
  const std::unique_ptr<queueing::DedicatedRunner> dedicated;
  // For an owner whose carried nodes hold something from one to the next: called by the token
  // holder whenever it stops running them (around each closure, before a barrier is reached,
  // before the turn ends). Set before the queue is shared; null for most queues.
  using Settle = void (*)() noexcept;
  Settle settle = nullptr;
  const std::string label;

 private:
  void appendPlaceHolder() noexcept;

  // The newest node, written by every push; marked idle while nobody holds the token (it is then
  // the place-holder). The place-holder shares its cache line: the first push after the queue
  // emptied writes both, and finds the second where the first was.
  alignas(64) std::atomic<queueing::QueueNode*> last_;
  queueing::QueueNode placeHolder_{queueing::NodeKind::kPlaceHolder};
  // Token holder: the oldest node not yet run (the place-holder when it is the only one).
  alignas(64) queueing::QueueNode* front_;
};

// Inline: every traced call pushes.
inline queueing::QueueNode* SerialQueue::State::exchangeLast(queueing::QueueNode* node) noexcept {
  node->next = nullptr;
  return last_.exchange(node, std::memory_order_acq_rel);
}

inline bool SerialQueue::State::linkAfter(queueing::QueueNode* former, queueing::QueueNode* node) noexcept {
  queueing::linkOf(queueing::unmarked(former)).store(node, std::memory_order_release);
  return queueing::isMarkedIdle(former);
}

}  // namespace tamsel

namespace tamsel::queueing {

using State = SerialQueue::State;

// The state behind a handle, for the library's own handlers (fork, failure signals).
struct StateAccess {
  static State& of(SerialQueue& queue) noexcept { return *queue.state_; }
  static const std::shared_ptr<State>& shared(SerialQueue& queue) noexcept { return queue.state_; }
};

inline constexpr std::size_t kUnlimited = ~std::size_t{0};

enum class TurnEnd {
  Idle,               // queue empty, token given up; the state may be gone
  HandedOver,         // token passed to the sync waiter of a barrier that was reached
  ReachedOwnBarrier,  // the caller's own barrier was reached; the caller holds the token
  BudgetSpent,        // `budget` closures ran and more remain; the caller holds the token
  Drained,            // with `keepToken`: the queue is empty and the caller still holds the token
};

// Token holder. Runs the queue's closures in order on the calling thread, marking it the owner,
// until one of the TurnEnd conditions. `own` is the caller's barrier (sync) or null. On
// BudgetSpent and ReachedOwnBarrier the owner mark stays set. A queue found empty is watched for
// `lingerChecks` spins before the token is given up, so a steady stream of submissions does not
// make it idle (and have it scheduled again) between every two closures.
// With `keepToken` an emptied queue ends the turn as Drained instead (owner mark cleared), for a
// caller that waits for more work itself.
TurnEnd runTurn(State& state, const SyncBarrier* own, std::size_t budget, int lingerChecks = 0,
                bool keepToken = false) noexcept;

// Fork handlers (ForkHandling.h). Before a fork: ends lingering turns early and waits, at most
// 50 ms, until no other thread is inside a turn of a pool queue, so that no strand is left claimed
// by a thread the child will not have (a closure that runs longer still leaves its strand busy in
// the child). After it, in parent and child alike: turns linger again.
void quiesceTurnsForFork() noexcept;
void resumeTurnsAfterFork() noexcept;

// Token holder, not running the queue (owner mark cleared). Passes the token to whoever runs this
// kind of queue: the worker pool, or the queue's own thread. The caller keeps the state alive
// for the call.
void scheduleTurn(State& state) noexcept;

// Token holder after a sync closure: gives the token up when the queue is empty, otherwise
// schedules the rest. The state may be gone afterwards.
void finishTurn(State& state) noexcept;

// Any thread. Queues the closure (non-empty) and schedules the queue if it was idle. `state` stays
// alive for the call. Allocation failure drops the closure with a message on standard error and gives false.
bool submit(const std::shared_ptr<State>& state, SerialQueue::Closure&& closure) noexcept;

// Any thread whose push found the queue idle, so that it holds the token: passes the token on.
TAMSEL_EXPORT void scheduleIdleQueue(const std::shared_ptr<State>& state) noexcept;

// Any thread. Queues the node, and schedules the queue if it was idle. `state` stays alive for
// the call.
inline void enqueue(const std::shared_ptr<State>& state, QueueNode* node) noexcept {
  if (state->push(node)) scheduleIdleQueue(state);
}

// Any thread. Queues a node that carries its own work (enqueue).
inline void submitCarried(const std::shared_ptr<State>& state, CarriedNode* node) noexcept { enqueue(state, node); }

// Passes the run token to the barrier's waiter and wakes it.
void handOver(State& state, SyncBarrier& barrier) noexcept;

// Wakes the sync calls waiting on the state so they look again (token handed over or parked in
// the ready list). Costs a system call only when someone waits.
void wakeSyncWaiters(State& state) noexcept;

// Writes the problem, naming the queue by its label, as one line to standard error.
void reportQueueProblem(std::string_view label, const char* problem) noexcept;
// The same, then ends the process.
[[noreturn]] void abortQueue(std::string_view label, const char* problem) noexcept;

}  // namespace tamsel::queueing

#endif
