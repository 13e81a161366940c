#pragma once
// A value built once on first use and never freed. The first caller builds it while any other caller
// waits; afterwards every caller reads it without locking. A builder that panics poisons the cell:
// every later caller panics as well, so no caller ever sees a half-built value or a second build.
#include <atomic>
#include <mutex>
#include <optional>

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

}  // namespace corvantile::detail
