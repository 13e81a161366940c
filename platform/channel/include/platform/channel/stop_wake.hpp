#pragma once
// Ties a stop token to a condition variable, so that a thread blocked on the variable wakes the moment a
// stop is requested instead of finding out at the end of a time slice. The waiter adds
// `stop.stop_requested()` to its predicate; the wake takes the variable's mutex before notifying, so a stop
// requested between the predicate check and the block is never lost.
//
// Construct it before taking the mutex (a stop already requested runs the wake at once, on this thread) and
// let it go after releasing it (its end waits for a wake running on another thread).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "platform/thread_annotations.hpp"

namespace platform::channel {

class StopWake {
 public:
  StopWake(const std::stop_token& stop, std::mutex& mu, std::condition_variable& cv) : cb_(stop, Wake{&mu, &cv}) {}
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

 private:
  struct Wake {
    std::mutex* mu;
    std::condition_variable* cv;
    void operator()() const noexcept {
      { std::lock_guard g(*mu); }
      cv->notify_all();
    }
  };
  std::stop_callback<Wake> cb_;
};

// Holds the thread until `until`, or less when `stop` is requested first; true when the time was reached.
template <class Clock, class Duration>
bool sleep_until(std::chrono::time_point<Clock, Duration> until, const std::stop_token& stop) {
  platform::Mutex mu;  // guards nothing: the variable only needs one to wait
  std::condition_variable_any cv;
  platform::UniqueMutexLock lk(mu);
  return !cv.wait_until(lk, stop, until, [] { return false; }) && !stop.stop_requested();
}

template <class Rep, class Period>
bool sleep_for(std::chrono::duration<Rep, Period> d, const std::stop_token& stop) {
  return sleep_until(std::chrono::steady_clock::now() + d, stop);
}

}  // namespace platform::channel
