/*
 * Counts live tasks under a mutex, so that an owner can wait a bounded time for the count to reach
 * zero.
 */
#include "platform/runtime/supervisor.hpp"

namespace platform::runtime {

std::size_t TaskOwner::running() const {
  platform::MutexLock lock(mu_);
  return live_;
}

bool TaskOwner::wait_idle(std::chrono::milliseconds timeout) {
  platform::UniqueMutexLock lock(mu_);
  // False if tasks remain at timeout.
  return cv_.wait_for(lock, timeout, [this]() REQUIRES(mu_) { return live_ == 0; });
}

void TaskOwner::started() {
  platform::MutexLock lock(mu_);
  ++live_;
}

void TaskOwner::ended() {
  {
    platform::MutexLock lock(mu_);
    --live_;
  }
  cv_.notify_all();
}

}  // namespace platform::runtime
