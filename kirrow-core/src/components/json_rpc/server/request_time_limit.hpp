#pragma once
// The request time limit (`rpc.timeout`) around the JSON-RPC framework: the framework's work for one
// request runs on a thread of the limit's own pool while the server's worker waits for it until the
// deadline. Past the deadline the worker answers the time-out and the work goes on to its end, its answer
// dropped; a body that is about to record a transaction announces it first, so the time-out answer names it
// (or the body learns that a plain time-out was already answered and records nothing).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/jsonrpc/http_compat.hpp"

namespace kirrow_core::json_rpc {

// The answer of one request's work, with what its bodies announced before the limit passed.
struct TimedRequest {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool abandoned = false;  // the time-out was answered; announcements are refused from then on
  std::vector<std::string> announced_txids;
  platform::jsonrpc::HttpAnswer answer;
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
    std::optional<platform::jsonrpc::HttpAnswer> answer;  // none: the limit passed
    std::vector<std::string> announced_txids;             // when it passed
  };
  // Runs `work` (which must own everything it reads) under the limit.
  Outcome run(std::function<platform::jsonrpc::HttpAnswer()> work);

  std::optional<std::chrono::milliseconds> limit() const { return limit_; }

 private:
  void worker_loop();

  std::optional<std::chrono::milliseconds> limit_;
  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> pending_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The time limit of `rpc.timeout` seconds: none for 0 (no limit); capped at ten years.
std::optional<std::chrono::milliseconds> request_time_limit(std::uint64_t seconds);

}  // namespace kirrow_core::json_rpc
