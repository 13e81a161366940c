#pragma once
// The sends between their first store write and the end of their own broadcast. The re-send of stored
// transactions reads what it will send only while none is in flight: a transaction must pass its send's
// output check before anything broadcasts it, and a send's own broadcast must not find the node holding
// its transaction already.
#include <shared_mutex>

namespace kirrow_core::payments {

class SendsInFlight {
 public:
  // Held by a send from before it stores its transactions until its broadcast is over.
  [[nodiscard]] std::shared_lock<std::shared_mutex> enter() { return std::shared_lock(mu_); }
  // Held by the re-send while it lists the stored transactions to send; waits for the sends in flight.
  [[nodiscard]] std::unique_lock<std::shared_mutex> settled() { return std::unique_lock(mu_); }

 private:
  std::shared_mutex mu_;
};

// The process's one wallet has one set of sends.
SendsInFlight& sends_in_flight();

}  // namespace kirrow_core::payments
