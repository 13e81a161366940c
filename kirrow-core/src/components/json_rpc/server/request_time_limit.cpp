// The request time limit: a pool that runs each request's work while the server's worker waits until the
// deadline, and the announcement through which a body tells the time-out answer about a transaction.
#include "components/json_rpc/server/request_time_limit.hpp"

#include <algorithm>

#include "kirrow_core/json_rpc/methods.hpp"

namespace kirrow_core::json_rpc {

namespace {

// The request whose work this pool thread runs (none on any other thread).
thread_local TimedRequest* current_request = nullptr;

}  // namespace

bool announce_transaction(std::string_view txid) {
  TimedRequest* r = current_request;
  if (!r) return true;
  std::lock_guard lock(r->mutex);
  if (r->abandoned) return false;
  r->announced_txids.emplace_back(txid);
  return true;
}

std::optional<std::chrono::milliseconds> request_time_limit(std::uint64_t seconds) {
  if (seconds == 0) return std::nullopt;
  constexpr std::uint64_t kTenYears = 10ull * 366 * 24 * 3600;
  return std::chrono::milliseconds(std::min(seconds, kTenYears) * 1000);
}

RequestTimeLimit::RequestTimeLimit(std::optional<std::chrono::milliseconds> limit, std::size_t max_threads)
    : limit_(limit), max_threads_(std::max<std::size_t>(max_threads, 1)) {}

RequestTimeLimit::~RequestTimeLimit() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void RequestTimeLimit::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
    --idle_;
    // Work already handed over is still run when stopping: its waiter may be gone, its effects are not.
    if (pending_.empty()) return;
    auto job = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the work held goes before the thread waits again
    lock.lock();
  }
}

RequestTimeLimit::Outcome RequestTimeLimit::run(std::function<platform::jsonrpc::HttpAnswer()> work) {
  if (!limit_) return Outcome{work(), {}};
  const auto deadline = std::chrono::steady_clock::now() + *limit_;
  auto request = std::make_shared<TimedRequest>();
  {
    std::lock_guard lock(mutex_);
    pending_.emplace_back([request, work = std::move(work)]() mutable {
      {
        // Timed out before a thread was free: it never starts, so the plain time-out told the truth.
        std::lock_guard l(request->mutex);
        if (request->abandoned) return;
      }
      current_request = request.get();
      platform::jsonrpc::HttpAnswer answer = work();
      current_request = nullptr;
      work = nullptr;
      {
        std::lock_guard l(request->mutex);
        request->done = true;
        if (!request->abandoned) request->answer = std::move(answer);
      }
      request->done_cv.notify_all();
    });
    if (idle_ < pending_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { worker_loop(); });
  }
  work_cv_.notify_one();

  std::unique_lock lock(request->mutex);
  if (request->done_cv.wait_until(lock, deadline, [&] { return request->done; })) return Outcome{std::move(request->answer), {}};
  // From here on the work cannot announce a transaction: what it announced so far is in the answer.
  request->abandoned = true;
  return Outcome{std::nullopt, request->announced_txids};
}

}  // namespace kirrow_core::json_rpc
