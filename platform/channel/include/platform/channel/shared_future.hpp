#pragma once
// A one-value promise and its shareable future: a one-shot channel with many readers. Readers block on
// `get`, or register a continuation with `then` that runs once, on the thread that publishes the value (or
// at once when it is already there).
// A promise dropped without a value publishes its drop value, so no reader waits forever.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/channel/stop_wake.hpp"
#include "platform/native_lock.hpp"
#include "platform/panic.hpp"
#include "platform/thread_annotations.hpp"

namespace platform::channel {

namespace detail {
template <class T>
struct FutureState {
  Mutex mu;
  std::condition_variable cv;
  // Set once under `mu` and never changed after: a reader that saw it set reads it through `published`.
  std::optional<T> value GUARDED_BY(mu);
  std::vector<std::function<void(const T&)>> continuations GUARDED_BY(mu);

  // True when this call published the value.
  bool publish(T v) {
    std::vector<std::function<void(const T&)>> run;
    {
      const MutexLock lock(mu);
      if (value) return false;
      value.emplace(std::move(v));
      run.swap(continuations);
    }
    cv.notify_all();
    for (auto& f : run) f(published());
    return true;
  }
  // The value, for a caller that has seen it set under the lock.
  const T& published() const NO_THREAD_SAFETY_ANALYSIS { return *value; }
};
}  // namespace detail

template <class T>
class Future {
 public:
  Future() = default;
  bool valid() const noexcept { return state_ != nullptr; }
  bool is_ready() const {
    const MutexLock lock(state_->mu);
    return state_->value.has_value();
  }
  // Blocks until the value is published. The reference stays valid while any copy of the future lives.
  const T& get() const {
    NativeUniqueLock lock(state_->mu);
    state_->cv.wait(lock.native(), [&]() REQUIRES(state_->mu) { return state_->value.has_value(); });
    return *state_->value;
  }
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) const {
    NativeUniqueLock lock(state_->mu);
    return state_->cv.wait_for(lock.native(), d, [&]() REQUIRES(state_->mu) { return state_->value.has_value(); });
  }
  // As `wait_for`, also ending at once when `stop` is requested; true only when the value is there.
  bool wait_for(std::chrono::nanoseconds d, const std::stop_token& stop) const {
    const auto state = state_;
    const StopWake wake(stop, state->mu.native(), state->cv);
    NativeUniqueLock lock(state->mu);
    state->cv.wait_for(lock.native(), d,
                       [&]() REQUIRES(state->mu) { return state->value.has_value() || stop.stop_requested(); });
    return state->value.has_value();
  }
  // Runs `f` with the value once it is published.
  void then(std::function<void(const T&)> f) const {
    {
      const MutexLock lock(state_->mu);
      if (!state_->value) {
        state_->continuations.push_back(std::move(f));
        return;
      }
    }
    f(state_->published());
  }
  static Future ready(T v) {
    Future f;
    f.state_ = std::make_shared<detail::FutureState<T>>();
    const MutexLock lock(f.state_->mu);
    f.state_->value.emplace(std::move(v));
    return f;
  }

 private:
  template <class>
  friend class Promise;
  explicit Future(std::shared_ptr<detail::FutureState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T>
class Promise {
 public:
  // `on_drop` gives the value published when the promise is dropped unset.
  explicit Promise(std::function<T()> on_drop)
      : state_(std::make_shared<detail::FutureState<T>>()), on_drop_(std::move(on_drop)) {}
  Promise(Promise&&) noexcept = default;
  Promise& operator=(Promise&& o) noexcept {
    if (this != &o) {
      drop();
      state_ = std::move(o.state_);
      on_drop_ = std::move(o.on_drop_);
    }
    return *this;
  }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  ~Promise() { drop(); }

  Future<T> future() const { return Future<T>(state_); }
  // Publishing twice keeps the first value.
  void set(T v) {
    if (state_) state_->publish(std::move(v));
  }

 private:
  void drop() {
    if (state_ && on_drop_) {
      auto s = std::move(state_);
      s->publish(on_drop_());
    }
    state_.reset();
  }
  std::shared_ptr<detail::FutureState<T>> state_;
  std::function<T()> on_drop_;
};

}  // namespace platform::channel
