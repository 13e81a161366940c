#pragma once
// A flag one thread raises and another waits for: the tests' sync point. The bound only guards against a hang.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace norla_network::test {

struct Flag {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;
  void raise() {
    {
      std::lock_guard lk(mu);
      raised = true;
    }
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return raised; });
  }
};

}  // namespace norla_network::test
