// The request time limit: a pool that runs each request's work while the server's worker waits until the
// deadline or the client's leaving, the stop signal of work given up on, and the announcement through which
// a body tells the time-out answer about a transaction (and keeps its work from being stopped).
#include "components/json_rpc/server/request_time_limit.hpp"

#include <algorithm>
#include <utility>

#include "kirrow_core/database/call_stop.hpp"
#include "kirrow_core/json_rpc/methods.hpp"
#include "platform/jsonrpc/heap_release.hpp"

namespace kirrow_core::json_rpc {

namespace {

// The request whose work this thread runs (none on any other thread).
thread_local TimedRequest* current_request = nullptr;

// Runs `work` as the request's body on this thread: its announcements and its stop signal are found
// through the thread.
platform::jsonrpc::HttpAnswer run_as(TimedRequest& request, const std::function<platform::jsonrpc::HttpAnswer()>& work) {
  struct Current {
    TimedRequest* previous;
    explicit Current(TimedRequest* r) : previous(std::exchange(current_request, r)) {}
    ~Current() { current_request = previous; }
  } current(&request);
  database::CallStopScope stop(request.stop.get_token());
  return work();
}

// The request is answered without its work: the work is stopped unless it announced a transaction.
void give_up(TimedRequest& request) {
  bool stop = false;
  {
    platform::MutexLock lock(request.mutex);
    stop = request.give_up_locked();
  }
  if (stop) request.stop.request_stop();
  request.done_cv.notify_all();
}

}  // namespace

bool announce_transaction(std::string_view txid) {
  TimedRequest* r = current_request;
  if (!r) return true;
  platform::MutexLock lock(r->mutex);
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
  std::vector<std::thread> threads;
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_cv_.notify_all();
  for (auto& t : threads) t.join();
}

void RequestTimeLimit::worker_loop() {
  platform::NativeUniqueLock lock(mutex_);
  for (;;) {
    ++idle_;
    work_cv_.wait(lock.native(), [&]() REQUIRES(mutex_) { return stopping_ || !pending_.empty(); });
    --idle_;
    // Work already handed over is still run when stopping: its waiter may be gone, its effects are not.
    if (pending_.empty()) return;
    auto job = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the work held goes before the thread waits again
    lock.lock();
    // The last work of a burst has ended (given-up work may end after its request was answered): what the
    // burst freed goes back to the system shortly.
    if (pending_.empty() && idle_ + 1 == threads_.size()) platform::jsonrpc::release_free_heap_soon();
  }
}

RequestTimeLimit::Outcome RequestTimeLimit::run(std::function<platform::jsonrpc::HttpAnswer()> work,
                                                std::stop_token client_gone) {
  auto request = std::make_shared<TimedRequest>();
  // The client's leaving stops the work wherever it runs, and frees the waiting worker.
  std::stop_callback on_gone(client_gone, [&r = *request] { give_up(r); });
  if (!limit_) {
    platform::jsonrpc::HttpAnswer answer = run_as(*request, work);
    return Outcome{std::move(answer), {}, client_gone.stop_requested()};
  }
  const auto deadline = std::chrono::steady_clock::now() + *limit_;
  {
    platform::MutexLock lock(mutex_);
    pending_.emplace_back([request, work = std::move(work)]() mutable {
      {
        // Given up before a thread was free: it never starts, so the plain time-out told the truth.
        platform::MutexLock l(request->mutex);
        if (request->abandoned) return;
      }
      platform::jsonrpc::HttpAnswer answer = run_as(*request, work);
      work = nullptr;
      {
        platform::MutexLock l(request->mutex);
        request->done = true;
        if (!request->abandoned) request->answer = std::move(answer);
      }
      request->done_cv.notify_all();
    });
    if (idle_ < pending_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { worker_loop(); });
  }
  work_cv_.notify_one();

  platform::NativeUniqueLock lock(request->mutex);
  request->done_cv.wait_until(lock.native(), deadline,
                              [&]() REQUIRES(request->mutex) { return request->done || request->abandoned; });
  if (request->done && !request->abandoned) return Outcome{std::move(request->answer), {}, false};
  // From here on the work cannot announce a transaction: what it announced so far is in the answer.
  const bool stop = request->give_up_locked();
  Outcome outcome{std::nullopt, request->announced_txids, client_gone.stop_requested()};
  lock.unlock();
  if (stop) request->stop.request_stop();
  return outcome;
}

}  // namespace kirrow_core::json_rpc
