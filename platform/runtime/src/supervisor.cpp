#include "platform/runtime/supervisor.hpp"

namespace platform::runtime {

std::size_t TaskOwner::running() const {
  std::lock_guard lock(mu_);
  return live_;
}

bool TaskOwner::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return live_ == 0; });
}

void TaskOwner::started() {
  std::lock_guard lock(mu_);
  ++live_;
}

void TaskOwner::ended() {
  {
    std::lock_guard lock(mu_);
    --live_;
  }
  cv_.notify_all();
}

}  // namespace platform::runtime
