#include "norlad/components/sync/download_network.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::sync {

namespace {

// Counting permits shared by every request of the network.
struct Permits {
  platform::Mutex mu;
  std::condition_variable freed;
  std::uint64_t available GUARDED_BY(mu);
  explicit Permits(std::uint64_t n) : available(n) {}
  bool acquire_until(Instant deadline) {
    platform::NativeUniqueLock lk(mu);
    if (!freed.wait_until(lk.native(), deadline, [&]() REQUIRES(mu) { return available > 0; })) return false;
    --available;
    return true;
  }
  void release() {
    {
      platform::MutexLock lk(mu);
      ++available;
    }
    freed.notify_one();
  }
};

struct PermitGuard {
  std::shared_ptr<Permits> permits;
  explicit PermitGuard(std::shared_ptr<Permits> p) : permits(std::move(p)) {}
  PermitGuard(const PermitGuard&) = delete;
  PermitGuard& operator=(const PermitGuard&) = delete;
  ~PermitGuard() { permits->release(); }
};

// One arm: the request, sent again after a failure (a fresh copy, once the peer set is ready again) up to
// the retry limit.
class RetryingArm {
 public:
  RetryingArm(std::shared_ptr<NetworkService> peers, NetworkRequest request, std::size_t retries)
      : peers_(std::move(peers)), request_(std::move(request)), retries_left_(retries) {
    pending_ = peers_->call(request_);
  }
  // An arm whose readiness failed: it sends nothing and fails on its first poll with that error, unretried.
  RetryingArm(std::shared_ptr<NetworkService> peers, NetworkRequest request, BoxedError readiness_error)
      : peers_(std::move(peers)),
        request_(std::move(request)),
        retries_left_(0),
        pending_(ready_response(NetworkResult(platform::err(std::move(readiness_error))))) {}
  // The arm's final outcome once there is one.
  std::optional<NetworkResult> poll(Instant deadline) {
    for (;;) {
      if (!pending_) return NetworkResult(platform::err(BoxedError::of("no response")));
      auto r = pending_->wait_until(deadline);
      if (!r) return std::nullopt;
      if (r->ok() || retries_left_ == 0) return r;
      --retries_left_;
      auto ready = peers_->ready_until(deadline);
      if (!ready.ok()) return NetworkResult(platform::err(std::move(ready).error()));
      if (!ready.value()) {
        // Not ready in time: keep the failure until the next poll retries the readiness.
        ++retries_left_;
        return std::nullopt;
      }
      pending_ = peers_->call(request_);
    }
  }

 private:
  std::shared_ptr<NetworkService> peers_;
  NetworkRequest request_;
  std::size_t retries_left_;
  std::shared_ptr<PendingResponse> pending_;
};

struct HedgeShared {
  platform::Mutex mu;
  hedge::RotatingLatencyHistogram histogram GUARDED_BY(mu);
  std::uint64_t min_latencies;
  float quantile;
  HedgeShared(std::chrono::nanoseconds period, std::shared_ptr<const platform::Clock> clock, std::uint64_t min, float q)
      : histogram(period, std::move(clock)), min_latencies(min), quantile(q) {}
};

// A hedged request: the primary arm at once, the hedge arm after the delay; the first success answers, and
// the request fails only once both arms failed, with the chosen error.
class HedgedResponse final : public PendingResponse {
 public:
  HedgedResponse(std::shared_ptr<NetworkService> peers, NetworkRequest request, std::size_t retries,
                 std::shared_ptr<HedgeShared> shared, std::shared_ptr<Permits> permits, std::unique_ptr<PermitGuard> held,
                 std::optional<BoxedError> readiness_error)
      : peers_(std::move(peers)),
        request_(std::move(request)),
        retries_(retries),
        shared_(std::move(shared)),
        permits_(std::move(permits)),
        held_(std::move(held)),
        started_(Clock::now()) {
    {
      platform::MutexLock lk(shared_->mu);
      delay_ = shared_->histogram.hedge_delay(shared_->min_latencies, shared_->quantile);
    }
    auto primary = readiness_error ? std::make_unique<RetryingArm>(peers_, request_, std::move(*readiness_error))
                                   : std::make_unique<RetryingArm>(peers_, request_, retries_);
    arms_.push_back(Arm{std::move(primary), Clock::now(), nullptr});
  }

  std::optional<NetworkResult> wait_until(Instant deadline) override {
    if (answer_) return answer_;
    const auto slice = std::chrono::milliseconds(5);
    for (;;) {
      const auto now = Clock::now();
      maybe_start_hedge(now);
      const bool several = arms_.size() > 1 || (delay_ && !hedge_started_);
      const Instant step = several ? std::min(deadline, now + slice) : deadline;
      for (auto& arm : arms_) {
        if (arm.done) continue;
        auto r = arm.arm->poll(arms_.size() > 1 ? Instant::min() : step);
        if (!r) continue;
        arm.done = true;
        arm.permit.reset();
        if (r->ok()) {
          platform::MutexLock lk(shared_->mu);
          shared_->histogram.record(Clock::now() - arm.sent);
          return finish(std::move(*r));
        }
        failures_.push_back(r->error());
      }
      const bool all_done = std::all_of(arms_.begin(), arms_.end(), [](const Arm& a) { return a.done; });
      if (all_done && !(delay_ && !hedge_started_)) return finish(NetworkResult(platform::err(chosen_error())));
      if (Clock::now() >= deadline) return std::nullopt;
      if (arms_.size() > 1) {
        std::this_thread::sleep_until(std::min(deadline, Clock::now() + slice));
      } else if (all_done) {
        // The primary failed during the delay: nothing to poll until the hedge arm is due (or, once due,
        // until a permit may have come free).
        std::this_thread::sleep_until(std::min(deadline, std::max(started_ + *delay_, Clock::now() + slice)));
      }
    }
  }

 private:
  struct Arm {
    std::unique_ptr<RetryingArm> arm;
    Instant sent;
    std::unique_ptr<PermitGuard> permit;
    bool done = false;
  };

  void maybe_start_hedge(Instant now) {
    if (hedge_started_ || !delay_ || now - started_ < *delay_) return;
    // The hedge arm needs its own permit; without one now it waits for the next poll.
    if (!permits_->acquire_until(Instant::min())) return;
    auto ready = peers_->ready_until(Instant::min());
    if (ready.ok() && !ready.value()) {
      permits_->release();
      return;
    }
    hedge_started_ = true;
    // A readiness failure becomes the hedge arm's own failure, so the request does not wait on it for ever.
    if (!ready.ok()) {
      permits_->release();
      arms_.push_back(Arm{std::make_unique<RetryingArm>(peers_, request_, std::move(ready).error()), now, nullptr});
      return;
    }
    arms_.push_back(Arm{std::make_unique<RetryingArm>(peers_, request_, retries_), now,
                        std::make_unique<PermitGuard>(permits_)});
  }

  BoxedError chosen_error() const {
    std::vector<std::string> debug;
    for (const auto& f : failures_) debug.push_back(f.debug);
    const auto chosen = hedge::choose_hedge_error(debug);
    for (const auto& f : failures_)
      if (chosen && f.debug == *chosen) return f;
    return failures_.empty() ? BoxedError::of("no response") : failures_.front();
  }

  std::optional<NetworkResult> finish(NetworkResult r) {
    answer_ = std::move(r);
    arms_.clear();
    held_.reset();
    return answer_;
  }

  std::shared_ptr<NetworkService> peers_;
  NetworkRequest request_;
  std::size_t retries_;
  std::shared_ptr<HedgeShared> shared_;
  std::shared_ptr<Permits> permits_;
  std::unique_ptr<PermitGuard> held_;
  Instant started_;
  std::optional<std::chrono::milliseconds> delay_;
  bool hedge_started_ = false;
  std::vector<Arm> arms_;
  std::vector<BoxedError> failures_;
  std::optional<NetworkResult> answer_;
};

class DownloadNetwork final : public NetworkService {
 public:
  DownloadNetwork(std::shared_ptr<NetworkService> peers, std::uint64_t limit, DownloadNetworkOptions options)
      : peers_(std::move(peers)),
        permits_(std::make_shared<Permits>(std::max<std::uint64_t>(limit, 1))),
        shared_(std::make_shared<HedgeShared>(options.rotation_period, options.clock, options.min_latencies,
                                              options.latency_quantile)),
        retries_(options.retry_limit) {}

  platform::Result<bool, BoxedError> ready_until(Instant deadline) override {
    if (!reserved_) {
      if (!permits_->acquire_until(deadline)) return false;
      reserved_ = std::make_unique<PermitGuard>(permits_);
    }
    if (readiness_error_) return true;
    auto ready = peers_->ready_until(deadline);
    if (!ready.ok()) {
      // The readiness failure is kept for the next call, whose primary arm fails with it; the network
      // itself reports ready, so the failure reaches the block as a failed download.
      readiness_error_ = std::move(ready).error();
      return true;
    }
    if (!ready.value()) reserved_.reset();
    return ready;
  }

  std::shared_ptr<PendingResponse> call(NetworkRequest request) override {
    auto held = std::move(reserved_);
    if (!held) {
      // A call without readiness first: take a permit now rather than exceed the limit.
      permits_->acquire_until(Instant::max());
      held = std::make_unique<PermitGuard>(permits_);
    }
    auto readiness_error = std::move(readiness_error_);
    readiness_error_.reset();
    return std::make_shared<HedgedResponse>(peers_, std::move(request), retries_, shared_, permits_, std::move(held),
                                            std::move(readiness_error));
  }

 private:
  std::shared_ptr<NetworkService> peers_;
  std::shared_ptr<Permits> permits_;
  std::shared_ptr<HedgeShared> shared_;
  std::size_t retries_;
  std::unique_ptr<PermitGuard> reserved_;
  std::optional<BoxedError> readiness_error_;
};

}  // namespace

std::shared_ptr<NetworkService> block_download_network(std::shared_ptr<NetworkService> peers, std::uint64_t concurrency_limit,
                                                       DownloadNetworkOptions options) {
  return std::make_shared<DownloadNetwork>(std::move(peers), concurrency_limit, std::move(options));
}

}  // namespace norlad::components::sync
