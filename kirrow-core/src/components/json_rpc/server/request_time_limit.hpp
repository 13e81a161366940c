#pragma once
// The request time limit (`rpc.timeout`) around the JSON-RPC framework: the framework's work for one
// request runs on a thread of the limit's own pool while the server's worker waits for it until the
// deadline, or until the client has gone. Then the worker answers the time-out (or nobody) and the work's
// stop signal is requested: its reads end at once and its answer is dropped. A body that is about to record
// a transaction announces it first; from then on the signal is never requested, so a recorded transaction
// is always sent, and the time-out answer names it. A body whose signal came first learns it from the
// refused announcement and records nothing.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/jsonrpc/http_compat.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace kirrow_core::json_rpc {

// The answer of one request's work, with what its bodies announced before the limit passed.
struct TimedRequest {
  platform::Mutex mutex;
  std::condition_variable done_cv;
  bool done GUARDED_BY(mutex) = false;
  // Answered without the work (time-out, or the client left); announcements refused.
  bool abandoned GUARDED_BY(mutex) = false;
  std::vector<std::string> announced_txids GUARDED_BY(mutex);
  platform::jsonrpc::HttpAnswer answer GUARDED_BY(mutex);
  std::stop_source stop;  // the work's signal; requested only while nothing was announced

  // Under `mutex`: whether the signal may be requested (nothing announced); the caller requests it after
  // letting go of the mutex.
  bool give_up_locked() REQUIRES(mutex) {
    abandoned = true;
    return announced_txids.empty();
  }
};

class RequestTimeLimit {
 public:
  // `limit` none: the work runs on the calling thread, unbounded. At most `max_threads` pool threads run
  // at once; more work waits for one (its wait counts against its own deadline).
  RequestTimeLimit(std::optional<std::chrono::milliseconds> limit, std::size_t max_threads);
  // Waits for every started work to end: no thread outlives the server.
  ~RequestTimeLimit();
  RequestTimeLimit(const RequestTimeLimit&) = delete;
  RequestTimeLimit& operator=(const RequestTimeLimit&) = delete;

  struct Outcome {
    std::optional<platform::jsonrpc::HttpAnswer> answer;  // none: the limit passed, or the client left first
    std::vector<std::string> announced_txids;             // when it passed
    bool client_gone = false;  // the client left while the work ran (an answer, if any, may still reach it)
  };
  // Runs `work` (which must own everything it reads) under the limit, and stops it early when
  // `client_gone` is requested. Without a limit the work runs on the calling thread and only the client's
  // leaving stops it.
  Outcome run(std::function<platform::jsonrpc::HttpAnswer()> work, std::stop_token client_gone = {}) EXCLUDES(mutex_);

  std::optional<std::chrono::milliseconds> limit() const { return limit_; }

 private:
  void worker_loop() EXCLUDES(mutex_);

  std::optional<std::chrono::milliseconds> limit_;
  std::size_t max_threads_;
  platform::Mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> pending_ GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  std::size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

// The time limit of `rpc.timeout` seconds: none for 0 (no limit); capped at ten years.
std::optional<std::chrono::milliseconds> request_time_limit(std::uint64_t seconds);

}  // namespace kirrow_core::json_rpc
