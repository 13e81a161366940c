#pragma once
// The one door to parallel hardware: scoped chunked jobs and background jobs with one-shot results,
// all on one process-wide data-parallel pool (oneTBB underneath).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace karvel {

namespace multicore_detail {
std::size_t pool_threads();
bool on_pool_thread();
[[noreturn]] void abort_wait_on_pool();
void spawn_job(std::function<void()> job);  // fire and forget
void run_in_pool(const std::function<void()>& f);
std::uint64_t spawn_limit();
std::uint64_t spawn_counter_add();
void spawn_counter_sub();
}  // namespace multicore_detail

// Jobs spawned into a scope finish before the scope returns.
class Scope {
 public:
  virtual ~Scope() = default;
  virtual void spawn(std::function<void()> job) = 0;
};

template <class T>
class Waiter {
 public:
  struct Slot {
    platform::Mutex m;
    std::condition_variable cv;
    std::optional<T> value GUARDED_BY(m);
    bool sender_gone GUARDED_BY(m) = false;
  };
  explicit Waiter(std::shared_ptr<Slot> s) : slot_(std::move(s)) {}
  // Blocks until the job's value is there. Aborts on a pool thread (that could deadlock the pool).
  T wait() && {
    if (multicore_detail::on_pool_thread()) multicore_detail::abort_wait_on_pool();
    platform::NativeUniqueLock lk(slot_->m);
    slot_->cv.wait(lk.native(), [&]() REQUIRES(slot_->m) { return slot_->value.has_value() || slot_->sender_gone; });
    if (!slot_->value) std::abort();  // the job ended without sending
    T v = std::move(*slot_->value);
    return v;
  }
  bool ready() const {
    const platform::MutexLock lk(slot_->m);
    return slot_->value.has_value();
  }

 private:
  std::shared_ptr<Slot> slot_;
};

// Replaces the process-wide pool by one of `threads` threads (0: the shared data-parallel arena). Only
// while no job runs: for start-up configuration and benchmarks.
void configure_pool(std::size_t threads);

class Worker {
 public:
  // Number of pool threads N (at least 1).
  static std::size_t threads() { return multicore_detail::pool_threads(); }
  // floor(log2(N)).
  static std::uint32_t log_thread_count();
  // Chunk size: 1 when elements < N, else elements / N.
  static std::size_t chunk_size(std::size_t elements, std::size_t n_threads);
  // Calls body(scope, chunk) and returns when every spawned job has finished.
  void scope(std::size_t elements, const std::function<void(Scope&, std::size_t)>& body) const;

  // Starts job on the pool and returns its Waiter; beyond the spawn limit the job runs before returning.
  template <class F>
  auto compute(F job) const -> Waiter<decltype(job())> {
    using T = decltype(job());
    auto slot = std::make_shared<typename Waiter<T>::Slot>();
    std::uint64_t prev = multicore_detail::spawn_counter_add();
    auto run = [slot, job = std::move(job)]() mutable {
      // Send, lower the counter, then drop the sending end; a job that does not return normally
      // still lowers the counter and drops its end, so its waiter aborts rather than hangs.
      struct Gone {
        typename Waiter<T>::Slot* s;
        bool counted = true;
        ~Gone() {
          if (counted) multicore_detail::spawn_counter_sub();
          {
            const platform::MutexLock lk(s->m);
            s->sender_gone = true;
          }
          s->cv.notify_all();
        }
      } gone{slot.get()};
      T v = job();
      {
        const platform::MutexLock lk(slot->m);
        slot->value.emplace(std::move(v));
      }
      slot->cv.notify_all();
      multicore_detail::spawn_counter_sub();
      gone.counted = false;
    };
    if (prev <= multicore_detail::spawn_limit()) {
      multicore_detail::spawn_job(std::function<void()>(std::move(run)));
    } else {
      multicore_detail::run_in_pool([&] { run(); });
    }
    return Waiter<T>(slot);
  }
};

// floor(log2(pool threads)).
inline std::uint32_t log2_thread_count() { return Worker::log_thread_count(); }
inline std::uint32_t log_thread_count() { return Worker::log_thread_count(); }

}  // namespace karvel
