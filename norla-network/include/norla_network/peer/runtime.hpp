#pragma once
// The small runtime the peer connection tasks run on: a clock that can also wait (tests substitute a
// manual one), a wake-up cell several event sources signal, and a one-shot channel whose ends can tell when
// the other end has gone.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "norla_network/address_book.hpp"

namespace norla_network {

// The monotonic and wall clocks of the connection tasks, and timed waits against them.
class TaskClock : public Clock {
 public:
  // Waits on `cv` (with `lk` held) until `pred()` holds or the clock reaches `deadline`; returns `pred()`.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                          std::optional<Instant> deadline, const std::function<bool()>& pred) const = 0;
};

std::shared_ptr<const TaskClock> system_task_clock();

// A clock that moves only when told to. Waits re-check it every millisecond of real time, so a test
// advancing it never waits for real time to pass.
class ManualClock final : public TaskClock {
 public:
  ManualClock();
  Instant now() const override;
  norla_chain::DateTime wall_now() const override;
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, std::optional<Instant> deadline,
                  const std::function<bool()>& pred) const override;
  void advance(std::chrono::nanoseconds d);
  void set_wall(norla_chain::DateTime t);

  // For tests that must know a task is parked before they move the clock or check that nothing happened.
  // The number of waits that have parked on `deadline` so far (each wait counts once, however long it lasts).
  std::uint64_t waits_parked(Instant deadline) const;
  // Blocks until a thread is parked on `deadline` after reading the clock since the last `advance`, and at
  // least `min_parked` waits have parked on it; false when `limit` of real time passes first.
  bool wait_for_waiter(Instant deadline, std::uint64_t min_parked = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Parked {
    Instant deadline;
    std::uint64_t seen;  // the advance generation the waiter last compared against its deadline
  };
  mutable std::mutex mu_;
  mutable std::condition_variable parked_cv_;
  Instant now_;
  norla_chain::DateTime wall_;
  std::uint64_t generation_ = 0;
  mutable std::uint64_t next_waiter_ = 0;
  mutable std::map<std::uint64_t, Parked> parked_;
  mutable std::map<Instant, std::uint64_t> parked_count_;
};

// A generation counter several sources bump; a waiter sleeps until it moves or a deadline passes.
class Wakeup {
 public:
  void notify();
  std::uint64_t generation() const;
  // Waits until the generation differs from `seen` or `deadline` passes.
  void wait(const TaskClock& clock, std::uint64_t seen, std::optional<Instant> deadline);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};
using SharedWakeup = std::shared_ptr<Wakeup>;

namespace detail {
template <class T>
struct OneShotState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  SharedWakeup sender_watch;    // woken when the receiver goes
  SharedWakeup receiver_watch;  // woken when a value arrives or the sender goes
};
}  // namespace detail

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&& o) noexcept : s_(std::move(o.s_)) {}
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotSender() { release(); }

  bool valid() const noexcept { return s_ != nullptr; }
  // Hands the value over; gives it back when the receiver is gone. The sender is used up either way.
  std::optional<T> send(T value) {
    auto s = std::move(s_);
    if (!s) return value;
    SharedWakeup w;
    {
      std::lock_guard lk(s->mu);
      s->sender_alive = false;
      if (!s->receiver_alive) return value;
      s->value = std::move(value);
      w = s->receiver_watch;
    }
    s->cv.notify_all();
    if (w) w->notify();
    return std::nullopt;
  }
  bool is_canceled() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return !s_->receiver_alive;
  }
  // `w` is notified when the receiver goes away.
  void watch_cancel(SharedWakeup w) {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    s_->sender_watch = std::move(w);
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  void release() {
    if (!s_) return;
    SharedWakeup w;
    {
      std::lock_guard lk(s_->mu);
      s_->sender_alive = false;
      w = s_->receiver_watch;
    }
    s_->cv.notify_all();
    if (w) w->notify();
    s_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
class OneShotReceiver {
 public:
  enum class Status : std::uint8_t { Value, Empty, Closed };

  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&& o) noexcept : s_(std::move(o.s_)) {}
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneShotReceiver() { release(); }

  // Value: `out` holds it; Empty: the sender may still send; Closed: the sender went without a value.
  Status try_recv(std::optional<T>& out) {
    if (!s_) return Status::Closed;
    std::lock_guard lk(s_->mu);
    return take(out);
  }
  // Waits until a value arrives, the sender goes, or `deadline` passes (Empty).
  Status recv_until(const TaskClock& clock, std::optional<Instant> deadline, std::optional<T>& out) {
    if (!s_) return Status::Closed;
    std::unique_lock lk(s_->mu);
    clock.wait_until(s_->cv, lk, deadline, [&] { return s_->value.has_value() || !s_->sender_alive; });
    return take(out);
  }
  // `w` is notified when a value arrives or the sender goes.
  void watch(SharedWakeup w) {
    if (!s_) return;
    std::lock_guard lk(s_->mu);
    s_->receiver_watch = std::move(w);
  }
  bool sender_gone() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return !s_->sender_alive && !s_->value;
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : s_(std::move(s)) {}
  Status take(std::optional<T>& out) {
    if (s_->value) {
      out = std::move(s_->value);
      s_->value.reset();
      return Status::Value;
    }
    return s_->sender_alive ? Status::Empty : Status::Closed;
  }
  void release() {
    if (!s_) return;
    SharedWakeup w;
    {
      std::lock_guard lk(s_->mu);
      s_->receiver_alive = false;
      s_->value.reset();
      w = s_->sender_watch;
    }
    if (w) w->notify();
    s_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> s_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto s = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(s), OneShotReceiver<T>(s)};
}

// A thread that is joined when its handle goes; `abort` asks the body to stop through a flag it polls.
class TaskHandle {
 public:
  enum class State : std::uint8_t { Running, Finished, Panicked };
  TaskHandle() = default;
  // Runs `body` on a new thread; its panic (any exception) is kept for the joiner.
  static TaskHandle spawn(std::function<void(const std::atomic<bool>& aborted)> body, SharedWakeup on_exit = {});
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&& o) noexcept;
  ~TaskHandle();

  State state() const;
  // `w` is notified when the task ends (at once when it already has).
  void watch_exit(SharedWakeup w);
  bool aborted() const;
  void abort();
  // Waits for the thread; rethrows its panic.
  void join();
  std::exception_ptr panic() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace norla_network
