#pragma once
// Supervised tasks: long-running work, each task on a thread of its own, and a supervisor that waits for
// the first of them to end.
//
// A `SupervisedTask` is a handle over one task. Its stop token fires on `abort` and when the token it was
// spawned with is requested (a program's runtime, or a command's own stop). The task's thread belongs to a
// `TaskOwner` that the task shares: dropping a handle leaves its task running, and the owner goes with
// the last of its tasks or joins them when its holder lets go. A task that panics ends with the panic's
// message; one that returns after it was asked to stop counts as cancelled.
//
// A `Supervisor` holds named slots, each with an `Ending` that says what the task's end means, and waits
// for the first watched slot to end. When several have ended by the time it looks, the one reported is
// drawn fairly: every pass starts at a random slot. Its abort order is the caller's, slot by slot.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/channel/notifier.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "platform/runtime/thread_group.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace platform::runtime {

// How a supervised task ended.
enum class TaskEnd : std::uint8_t { Returned, Panicked, Cancelled };

template <class T>
struct TaskExit {
  TaskEnd end = TaskEnd::Returned;
  std::optional<T> value;  // what the task returned, also when it was cancelled; none after a panic
  std::string panic;       // the panic's message
};

// The threads of supervised tasks and the count of those still running, so that a shutdown can wait for
// them within a bound. Each task shares its owner; the owner joins every thread that is left when it goes.
class TaskOwner {
 public:
  TaskOwner() = default;
  TaskOwner(const TaskOwner&) = delete;
  TaskOwner& operator=(const TaskOwner&) = delete;

  // Tasks started and not ended yet.
  std::size_t running() const;
  // Waits at most `timeout` for every task of this owner to end; false when some still run.
  bool wait_idle(std::chrono::milliseconds timeout);
  // Waits for every task's thread to return.
  void join() { threads_.join_all(); }

 private:
  template <class T>
  friend class SupervisedTask;
  void started();
  void ended();

  mutable platform::Mutex mu_;
  std::condition_variable_any cv_;
  std::size_t live_ GUARDED_BY(mu_) = 0;
  ThreadGroup threads_;  // last: joined before the rest goes
};

template <class T>
class SupervisedTask {
 public:
  // No task: a slot left empty.
  SupervisedTask() = default;

  // Starts `body(stop_token)` on a thread of `owner` (of one of its own when none is given). `also` stops
  // the task too. `body` may be move-only; its captures are gone before the task counts as ended.
  template <class Body>
  static SupervisedTask spawn(std::string name, Body body, std::shared_ptr<TaskOwner> owner, std::stop_token also = {}) {
    static_assert(std::is_same_v<std::invoke_result_t<Body&, std::stop_token>, T>, "the body returns the task's value");
    SupervisedTask h = make(std::move(name), false);
    if (!owner) owner = std::make_shared<TaskOwner>();
    owner->started();
    auto box = std::make_shared<Body>(std::move(body));
    ThreadGroup& threads = owner->threads_;
    threads.spawn([state = h.state_, box, also = std::move(also), owner = std::move(owner)]() mutable {
      platform::set_thread_name(state->name);
      const std::stop_callback forward(also, [&state] { state->stop.request_stop(); });
      TaskExit<T> exit = platform::catch_panic(
          [&] {
            T value = (*box)(state->stop.get_token());
            const TaskEnd end = state->stop.stop_requested() ? TaskEnd::Cancelled : TaskEnd::Returned;
            return TaskExit<T>{end, std::move(value), {}};
          },
          [](const platform::Panic& p) { return TaskExit<T>{TaskEnd::Panicked, std::nullopt, p.message()}; });
      state->finish(std::move(exit));
      box.reset();
      owner->ended();
    });
    return h;
  }

  // A task that never ends; aborting it changes nothing.
  static SupervisedTask pending(std::string name) { return make(std::move(name), true); }

  bool empty() const { return !state_; }
  bool is_pending() const { return state_ && state_->pending; }
  const std::string& name() const {
    static const std::string none;
    return state_ ? state_->name : none;
  }
  // The task's end once it has ended; never blocks.
  std::optional<TaskExit<T>> exit() const {
    if (!state_) return std::nullopt;
    platform::MutexLock lock(state_->mu);
    return state_->exit;
  }
  // Asks the task to stop at its next waiting point; does not wait.
  void abort() {
    if (state_ && !state_->pending) state_->stop.request_stop();
  }
  // Tells `n` when the task ends (at once when it already has).
  void watch(const std::shared_ptr<platform::channel::Notifier>& n) const {
    if (!state_) return;
    state_->watchers.add(n);
    if (exit()) n->notify();
  }

 private:
  struct State {
    std::string name;
    bool pending = false;
    std::stop_source stop;
    mutable platform::Mutex mu;
    std::optional<TaskExit<T>> exit GUARDED_BY(mu);
    platform::channel::NotifierList watchers;

    void finish(TaskExit<T> e) {
      {
        platform::MutexLock lock(mu);
        exit = std::move(e);
      }
      watchers.notify_all();
    }
  };

  static SupervisedTask make(std::string name, bool pending) {
    SupervisedTask h;
    h.state_ = std::make_shared<State>();
    h.state_->name = std::move(name);
    h.state_->pending = pending;
    return h;
  }

  std::shared_ptr<State> state_;
};

// What a slot's end means to the wait.
enum class Ending : std::uint8_t {
  Ends,       // its end, however it came, ends the wait
  Finishes,   // it may return and the others carry on: a return frees the slot; a panic or a cancel ends the wait
  Never,      // it never returns by itself: any end of it ends the wait as a fault
  Unwatched,  // never waited for; stopped only through the abort order
};

template <class Outcome>
struct SelectResult {
  enum class Kind : std::uint8_t { Pending, Branch, NoBranchLeft };
  Kind kind = Kind::Pending;
  std::size_t branch = 0;
  std::optional<Outcome> outcome;
};

// Maps a 32-bit random value to a start branch 0..n-1, each about equally likely.
inline std::size_t start_branch(std::uint32_t r, std::size_t n) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(r) * n) >> 32);
}

// One pass over `taken.size()` branches in cyclic order from the start `random` maps to. `poll(k)` gives
// branch k's outcome once it has ended, else none; a branch marked in `taken` is skipped unpolled, and
// the reported branch is marked.
template <class Poll>
auto select_first_end(std::vector<bool>& taken, std::uint32_t random, Poll&& poll)
    -> SelectResult<typename std::invoke_result_t<Poll&, std::size_t>::value_type> {
  using Result = SelectResult<typename std::invoke_result_t<Poll&, std::size_t>::value_type>;
  const std::size_t n = taken.size();
  if (n == 0) return {Result::Kind::NoBranchLeft, 0, std::nullopt};
  const std::size_t s = start_branch(random, n);
  bool pending = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = (s + i) % n;
    if (taken[k]) continue;
    auto outcome = poll(k);
    if (!outcome) {
      pending = true;
      continue;
    }
    taken[k] = true;
    return {Result::Kind::Branch, k, std::move(outcome)};
  }
  return {pending ? Result::Kind::Pending : Result::Kind::NoBranchLeft, 0, std::nullopt};
}

template <class T>
class Supervisor {
 public:
  struct Ended {
    std::size_t slot = 0;
    std::string name;
    TaskExit<T> exit;
    bool fault = false;  // a panic, a cancel, or any end of a task that never ends
  };

  Supervisor() = default;
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Adds a slot and gives its index; an empty task is never waited for.
  std::size_t add(std::string name, SupervisedTask<T> task, Ending ending = Ending::Ends) {
    task.watch(wake_);
    taken_.push_back(task.empty() || ending == Ending::Unwatched);
    slots_.push_back(Slot{std::move(name), std::move(task), ending});
    return slots_.size() - 1;
  }
  std::size_t size() const { return slots_.size(); }
  const SupervisedTask<T>& task(std::size_t slot) const { return slots_.at(slot).task; }

  // The first watched slot to end, each reported once; none once `stop` is requested first (it is looked
  // at before every pass, and again when a task was cancelled). With no slot left to wait for, waits for `stop`.
  std::optional<Ended> wait_first(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const std::uint64_t seen = wake_->generation();
      const auto r4 = platform::os_random_array<4>();
      const std::uint32_t random = static_cast<std::uint32_t>(r4[0]) | static_cast<std::uint32_t>(r4[1]) << 8 |
                                   static_cast<std::uint32_t>(r4[2]) << 16 | static_cast<std::uint32_t>(r4[3]) << 24;
      auto picked = select_first_end(taken_, random, [this](std::size_t k) { return slots_[k].task.exit(); });
      if (picked.kind != SelectResult<TaskExit<T>>::Kind::Branch) {
        wake_->wait(seen, stop);
        continue;
      }
      Slot& slot = slots_[picked.branch];
      TaskExit<T>& exit = *picked.outcome;
      if (slot.ending == Ending::Finishes && exit.end == TaskEnd::Returned) continue;  // freed
      // The stop may land between the look at it above and the look at the tasks, and cancel a task spawned
      // with it: that is the shutdown, not a fault.
      if (exit.end == TaskEnd::Cancelled && stop.stop_requested()) return std::nullopt;
      const bool fault = exit.end != TaskEnd::Returned || slot.ending == Ending::Never;
      return Ended{picked.branch, slot.name, std::move(exit), fault};
    }
    return std::nullopt;
  }

  // Asks the tasks of the listed slots to stop, in that order; the slots left out keep running.
  void abort(std::span<const std::size_t> order) {
    for (const std::size_t slot : order) slots_.at(slot).task.abort();
  }
  void abort(std::initializer_list<std::size_t> order) {
    abort(std::span<const std::size_t>(order.begin(), order.size()));
  }

 private:
  struct Slot {
    std::string name;
    SupervisedTask<T> task;
    Ending ending;
  };
  std::vector<Slot> slots_;
  std::vector<bool> taken_;  // reported, empty or unwatched
  std::shared_ptr<platform::channel::Notifier> wake_ = std::make_shared<platform::channel::Notifier>();
};

}  // namespace platform::runtime
