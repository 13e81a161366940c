#pragma once
// An exclusive lock on a platform::Mutex that hands out the std::unique_lock<std::mutex> it holds, for
// std::condition_variable waits and for callees that take the std lock (platform::Clock::wait_until). Used
// where a wait is on a per-message path and condition_variable_any's extra internal lock is not wanted;
// the analysis sees the capability held for the whole scope, across the waits.
#include <mutex>

#include "platform/thread_annotations.hpp"

namespace platform {

class SCOPED_CAPABILITY NativeUniqueLock {
 public:
  explicit NativeUniqueLock(Mutex& m) ACQUIRE(m) : lk_(m.native()) {}
  ~NativeUniqueLock() RELEASE() {}
  NativeUniqueLock(const NativeUniqueLock&) = delete;
  NativeUniqueLock& operator=(const NativeUniqueLock&) = delete;

  void lock() ACQUIRE() { lk_.lock(); }
  void unlock() RELEASE() { lk_.unlock(); }

  std::unique_lock<std::mutex>& native() { return lk_; }

 private:
  std::unique_lock<std::mutex> lk_;
};

}  // namespace platform
