#pragma once
// The small runtime the peer connection tasks run on: the platform's clock (tests substitute a manual
// one), a wake-up cell several event sources signal, and the platform's one-shot channel with waits
// against that clock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "norla_network/address_book.hpp"
#include "platform/channel/notifier.hpp"
#include "platform/channel/oneshot.hpp"

namespace norla_network {

// A generation counter several sources bump; a waiter sleeps until it moves or a deadline passes. It is the
// platform's notifier, so channels can tell it directly, with waits against the connection tasks' clock.
class Wakeup : public platform::channel::Notifier {
 public:
  // Waits until the generation differs from `seen` or `deadline` passes.
  void wait(const platform::Clock& clock, std::uint64_t seen, std::optional<Instant> deadline);
};
using SharedWakeup = std::shared_ptr<Wakeup>;

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot();

// The sending end of a platform one-shot channel, as the connection tasks use it.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;

  bool valid() const noexcept { return tx_.is_valid(); }
  // Hands the value over; gives it back when the receiver is gone. The sender is used up either way.
  std::optional<T> send(T value) { return tx_.send_or_return(std::move(value)); }
  bool is_canceled() const { return tx_.is_closed(); }
  // `w` is notified when the receiver goes away.
  void watch_cancel(SharedWakeup w) { tx_.set_notifier(std::move(w)); }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
  explicit OneShotSender(platform::channel::OneshotSender<T> tx) : tx_(std::move(tx)) {}
  platform::channel::OneshotSender<T> tx_;
};

// The receiving end, with waits against a task clock.
template <class T>
class OneShotReceiver {
 public:
  enum class Status : std::uint8_t { Value, Empty, Closed };

  OneShotReceiver() = default;

  // Value: `out` holds it; Empty: the sender may still send; Closed: the sender went without a value.
  Status try_recv(std::optional<T>& out) { return settle(rx_.try_recv(), out); }
  // Waits until a value arrives, the sender goes, or `deadline` passes (Empty).
  Status recv_until(const platform::Clock& clock, std::optional<Instant> deadline, std::optional<T>& out) {
    return settle(rx_.recv_with([&](std::condition_variable& cv, std::unique_lock<std::mutex>& lk, const auto& done) {
                    return clock.wait_until(cv, lk, deadline, done);
                  }),
                  out);
  }
  // `w` is notified when a value arrives or the sender goes.
  void watch(SharedWakeup w) { rx_.set_notifier(std::move(w)); }
  bool sender_gone() const { return rx_.sender_gone(); }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot<T>();
  explicit OneShotReceiver(platform::channel::OneshotReceiver<T> rx) : rx_(std::move(rx)) {}
  static Status settle(std::optional<platform::Result<T, platform::channel::OneshotClosed>> got,
                       std::optional<T>& out) {
    if (!got) return Status::Empty;
    if (!got->ok()) return Status::Closed;
    out.emplace(std::move(*got).value());
    return Status::Value;
  }
  platform::channel::OneshotReceiver<T> rx_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto [tx, rx] = platform::channel::oneshot<T>();
  return {OneShotSender<T>(std::move(tx)), OneShotReceiver<T>(std::move(rx))};
}

// A thread that is joined when its handle goes; `abort` asks the body to stop through a flag it checks (and a
// stop token, for the bodies that take one).
class TaskHandle {
 public:
  enum class State : std::uint8_t { Running, Finished, Panicked };
  TaskHandle() = default;
  // Runs `body` on a new thread; its panic (any exception) is kept for the joiner.
  static TaskHandle spawn(std::function<void(const std::atomic<bool>& aborted)> body, SharedWakeup on_exit = {});
  // As `spawn`, also handing the body a stop token that `abort` requests, so that a body blocked in a
  // stop-aware wait (a send on a full channel, a sleep) wakes at once.
  static TaskHandle spawn_with_stop(std::function<void(const std::atomic<bool>& aborted, const std::stop_token& stop)> body,
                                    SharedWakeup on_exit = {});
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
  // Waits for the thread and leaves its panic in `panic()`: for an owner that has reported it already, or
  // whose shut-down ended the task.
  void join_keeping_panic();
  std::exception_ptr panic() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

}  // namespace norla_network
