#pragma once
// A value built once on first use and never freed. The first caller builds it while any other caller
// waits; afterwards every caller reads it without locking. A builder that panics poisons the cell:
// every later caller panics as well, so no caller ever sees a half-built value or a second build.
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/panic.hpp"

namespace corvantile::detail {

template <class T>
class OnceCell {
 public:
  constexpr OnceCell() noexcept = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  template <class Build>
  const T& get(Build&& build) {
    if (const T* v = published_.load(std::memory_order_acquire)) return *v;
    const std::lock_guard lock(mutex_);
    if (const T* v = published_.load(std::memory_order_relaxed)) return *v;
    if (poisoned_) ::platform::panic("a once-built value is poisoned: its builder panicked");
    try {
      value_.emplace(build());
    } catch (const ::platform::Panic&) {
      poisoned_ = true;
      throw;
    }
    published_.store(&*value_, std::memory_order_release);
    return *value_;
  }

 private:
  std::atomic<const T*> published_{nullptr};
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<T> value_;
};

// The same contract without a lock: the first caller claims the build, later first callers spin (yielding)
// until it is published or poisoned. For small tables whose build is short.
template <class T>
class SpinOnceCell {
 public:
  constexpr SpinOnceCell() noexcept = default;
  SpinOnceCell(const SpinOnceCell&) = delete;
  SpinOnceCell& operator=(const SpinOnceCell&) = delete;

  template <class Build>
  const T& get(Build&& build) {
    int s = state_.load(std::memory_order_acquire);
    if (s == kDone) return *value_;
    if (s == kEmpty && state_.compare_exchange_strong(s, kBuilding, std::memory_order_acq_rel,
                                                      std::memory_order_acquire)) {
      try {
        value_.emplace(build());
      } catch (...) {
        state_.store(kPoisoned, std::memory_order_release);
        throw;
      }
      state_.store(kDone, std::memory_order_release);
      return *value_;
    }
    for (;; std::this_thread::yield()) {
      s = state_.load(std::memory_order_acquire);
      if (s == kDone) return *value_;
      if (s == kPoisoned) ::platform::panic("a once-built value is poisoned: its builder panicked");
    }
  }

 private:
  static constexpr int kEmpty = 0, kBuilding = 1, kDone = 2, kPoisoned = 3;
  std::atomic<int> state_{kEmpty};
  std::optional<T> value_;
};

}  // namespace corvantile::detail
