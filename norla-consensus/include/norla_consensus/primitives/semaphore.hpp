#pragma once
// A counting semaphore whose permits travel with the job that holds them. Acquisition never blocks: a
// waiter's continuation runs once a permit frees (on the releasing thread), so pool threads are never
// parked waiting for permits that queued pool jobs hold.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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
    {
      std::lock_guard lock(mu_);
      if (!closed_ && permits_ == 0) {
        waiters_.push_back(std::move(then));
        return;
      }
      if (!closed_) --permits_;
    }
    then(closed_ ? Permit() : Permit(shared_from_this()));
  }
  void close() {
    std::deque<std::function<void(Permit)>> waiters;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w(Permit());
  }
  std::size_t available() const {
    std::lock_guard lock(mu_);
    return permits_;
  }

 private:
  void release() {
    std::function<void(Permit)> next;
    {
      std::lock_guard lock(mu_);
      if (waiters_.empty() || closed_) {
        ++permits_;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next(Permit(shared_from_this()));  // the freed permit passes straight on
  }
  mutable std::mutex mu_;
  std::size_t permits_;
  bool closed_ = false;
  std::deque<std::function<void(Permit)>> waiters_;
};

// Shared by the single verifications of the proof verifiers' fallback paths: as many permits as the
// data-parallel pool has threads.
std::shared_ptr<Semaphore> single_verify_semaphore();

}  // namespace norla_consensus::primitives
