#pragma once
// A counting semaphore whose permits travel with the job that holds them. Acquisition never blocks: a
// waiter's continuation runs once a permit frees (on the releasing thread), so pool threads are never
// parked waiting for permits that queued pool jobs hold.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/thread_annotations.hpp"

namespace norla_consensus::primitives {

class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  explicit Semaphore(std::size_t permits) : permits_(permits) {}
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<Semaphore> s) : s_(std::move(s)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        reset();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Permit() { reset(); }
    void reset() {
      if (auto s = std::move(s_)) s->release();
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    std::shared_ptr<Semaphore> s_;
  };

  // Runs `then` with a permit as soon as one is free, or with an empty permit once the semaphore is closed.
  void acquire_then(std::function<void(Permit)> then) {
    bool granted;
    {
      platform::MutexLock lock(mu_);
      if (!closed_ && permits_ == 0) {
        waiters_.push_back(std::move(then));
        return;
      }
      granted = !closed_;  // decided under the lock: a close() racing this call must not strand the permit
      if (granted) --permits_;
    }
    then(granted ? Permit(shared_from_this()) : Permit());
  }
  void close() {
    std::deque<std::function<void(Permit)>> waiters;
    {
      platform::MutexLock lock(mu_);
      closed_ = true;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w(Permit());
  }
  std::size_t available() const {
    platform::MutexLock lock(mu_);
    return permits_;
  }

 private:
  void release() {
    std::function<void(Permit)> next;
    {
      platform::MutexLock lock(mu_);
      if (waiters_.empty() || closed_) {
        ++permits_;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next(Permit(shared_from_this()));  // the freed permit passes straight on
  }
  mutable platform::Mutex mu_;
  std::size_t permits_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::deque<std::function<void(Permit)>> waiters_ GUARDED_BY(mu_);
};

// Shared by the single verifications of the proof verifiers' fallback paths: as many permits as the
// data-parallel pool has threads.
std::shared_ptr<Semaphore> single_verify_semaphore();

}  // namespace norla_consensus::primitives
