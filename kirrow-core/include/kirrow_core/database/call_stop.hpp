#pragma once
// The stop signal of the call whose work runs on this thread.
#include <stop_token>

namespace kirrow_core::database {

// The stop signal of the call whose work runs on this thread (none outside a served call): requested
// when the call's client has left or its time limit has passed. Work under the shared lock hands it to
// SQLite, so an abandoned read ends within milliseconds and lets go of what it holds; work under the
// exclusive lock never sees it, so a write is never cut short.
std::stop_token current_call_stop();
// The calling thread's signal for the scope's lifetime; the previous one comes back after it.
class CallStopScope {
 public:
  explicit CallStopScope(std::stop_token stop);
  ~CallStopScope();
  CallStopScope(const CallStopScope&) = delete;
  CallStopScope& operator=(const CallStopScope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace kirrow_core::database
