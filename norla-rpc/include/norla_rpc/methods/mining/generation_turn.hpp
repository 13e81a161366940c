#pragma once
// One block generation call mines at a time: two at once would build their blocks on the same tip, and one
// of each pair would lose its height. A call waiting its turn asks between slices of the wait whether it
// should give up (its caller gone, the node stopping).
#include <chrono>
#include <condition_variable>

#include "platform/thread_annotations.hpp"

namespace norla_rpc {

class GenerationTurn {
 public:
  // Takes the turn once it is free, calling `give_up` (without the lock) after every `slice` spent
  // waiting; false, the turn not taken, once `give_up` answers true.
  template <class GiveUp>
  bool take(std::chrono::milliseconds slice, GiveUp&& give_up) EXCLUDES(mu_) {
    platform::UniqueMutexLock lock(mu_);
    while (!free_.wait_for(lock, slice, [this]() REQUIRES(mu_) { return !taken_; })) {
      lock.unlock();
      const bool leave = give_up();
      lock.lock();
      if (leave) return false;
    }
    taken_ = true;
    return true;
  }
  void give_back() EXCLUDES(mu_) {
    {
      platform::MutexLock lock(mu_);
      taken_ = false;
    }
    free_.notify_one();
  }

 private:
  platform::Mutex mu_;
  std::condition_variable_any free_;
  bool taken_ GUARDED_BY(mu_) = false;
};

}  // namespace norla_rpc
