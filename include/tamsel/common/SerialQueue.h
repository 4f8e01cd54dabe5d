// Serial queues: first-in first-out executors that run one closure at a time.
//
// A queue made with create() is a strand over one process-wide worker pool: an idle queue owns no
// thread, and a queue with pending work is scheduled on one worker, never on two at once. A queue
// made with createDedicated() has a thread of its own (the trace queue uses one, so trace output
// never waits behind other work). Delayed closures are released by one process-wide timer thread.
//
// Every member may be called from any thread. Closures must not throw: an exception leaving one
// ends the process (std::terminate), as it would on a thread of its own.
//
// Costs: the pool starts at most one thread per processor, as work needs them, however many
// queues exist; an idle queue costs about two hundred bytes and no thread. The pool, the timer
// and their threads live until the process ends.
#ifndef TAMSEL_COMMON_SERIALQUEUE_H
#define TAMSEL_COMMON_SERIALQUEUE_H

#include <tamsel/common/Export.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tamsel {
namespace queueing {
struct StateAccess;
}

class TAMSEL_EXPORT SerialQueue {
 public:
  using Closure = std::function<void()>;

  // A strand over the shared worker pool. The label names the queue in diagnostics; any text,
  // the empty one included. Null when memory runs out.
  static std::shared_ptr<SerialQueue> create(std::string_view label);
  // A queue served by a thread of its own, started lazily and ended with the queue (once the
  // closures it accepted have run). The thread carries the label's first 15 bytes as its name.
  // Null when memory runs out.
  //
  // When no thread can be started (a pids limit), the library degrades instead of ending the
  // process: a queue's closures then run on the thread that submitted to the idle queue, before
  // its submission returns, and one line goes to standard error; delayed closures are dropped.
  static std::shared_ptr<SerialQueue> createDedicated(std::string_view label);
  // The process-wide fallback queue ("main"), a strand that lives for the whole process.
  static const std::shared_ptr<SerialQueue>& main();

  // Runs the closure after every closure submitted before it. A null closure is ignored.
  // Releasing the queue's last reference, even from inside one of its own closures, is safe:
  // closures already accepted still run.
  // Cost: one allocation and one compare-and-swap; a submission that finds the queue idle also
  // parks it in the pool's ready list (a short lock) and wakes a worker only when none is
  // spinning for work. Out of memory, the closure is dropped with a message on standard error.
  void async(Closure closure);
  // async that says whether the closure was accepted: false for a null closure and when memory
  // runs out (the closure is then dropped and destroyed on the calling thread), so a caller that
  // marked work as scheduled can undo the mark.
  bool tryAsync(Closure closure);

  // Runs the closure on the calling thread once everything submitted before it has run; the
  // queue runs nothing else meanwhile. A null closure still waits. Calling sync from a closure
  // running on this same queue would wait forever: it aborts the process, naming the label.
  // The wait takes no worker: when the queue's earlier closures wait for a worker, the calling
  // thread runs them itself, so closures that sync on other queues cannot starve the pool. A
  // cycle of sync calls between queues still waits forever. Cost on an idle queue: a few atomic
  // operations, no allocation, no system call.
  void sync(const Closure& closure);

  // sync for a closure that gives a result.
  template <class F>
  auto syncValue(F&& f) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
      sync([&] { f(); });
    } else {
      std::optional<Result> result;
      sync([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  // Submits the closure (as async) once the delay has passed; never earlier. A negative delay
  // counts as zero. Closures whose deadlines fall due together are submitted in deadline order,
  // then in the order of their after() calls. A null closure is ignored; a delay beyond the
  // clock's range never falls due. An accepted closure keeps the queue's state alive: it still
  // runs when every handle to the queue was released meanwhile. Cost: one lock of the timer.
  void after(std::chrono::nanoseconds delay, Closure closure);
  // after that says whether the closure was accepted, as tryAsync does. An accepted closure can
  // still be dropped when it falls due and memory runs out then (reported on standard error).
  bool tryAfter(std::chrono::nanoseconds delay, Closure closure);

  const std::string& label() const noexcept;
  // True when the calling thread is running one of this queue's closures (or a sync on it).
  bool isCurrent() const noexcept;

  // Closures already accepted still run; a dedicated queue's thread ends after them.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  struct State;

 private:
  friend struct queueing::StateAccess;
  explicit SerialQueue(std::shared_ptr<State> state);
  // Any thread: a handle over a new state; null when memory runs out.
  static std::shared_ptr<SerialQueue> make(std::string_view label, bool dedicated) noexcept;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel

#endif
