/*
 * Answers HTTP health probes, taking the peer count from a shared watch instead of counting peers
 * on each request. `start` opens the server first and then launches a refresher thread that keeps
 * publishing the count into that watch. A request passes through `handle_health_request`, which
 * picks a check by path and turns the latest published values into a status and a short body.
 * `stop` ends the refresher before it stops the server.
 */
#include "norlad/components/health/health.hpp"

#include <condition_variable>
#include <thread>

#include "components/runtime/http_server.hpp"
#include "platform/log.hpp"
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/thread_name.hpp"

namespace norlad::components::health {
namespace {

HealthAnswer healthy(const HealthContext& ctx) {
  if (ctx.peer_count->latest() < ctx.config.min_connected_peers) return {503, "insufficient peers"};
  return {200, "ok"};
}

// The checks run in order and the first that fails decides the body, so a node short of peers
// reports that even if its tip is also stale.
HealthAnswer ready(const HealthContext& ctx, std::chrono::steady_clock::time_point now) {
  // Every network but the built-in main network counts as a test network here, the production one too.
  if (!ctx.config.enforce_on_test_networks && !ctx.network.is_mainnet()) return {200, "ok"};
  if (ctx.peer_count->latest() < ctx.config.min_connected_peers) return {503, "insufficient peers"};
  // An unset callback counts as still syncing, so readiness is refused rather than assumed.
  if (!ctx.is_close_to_tip || !ctx.is_close_to_tip()) return {503, "syncing"};
  const ChainTipMetrics tip = ctx.chain_tip->latest();
  if (tip.tip_known == 0) {
    platform::log::warn(kLogTarget, "syncer is getting block hashes from peers, but state is empty");
    return {503, "no tip"};
  }
  // The tip may have advanced after `now` was taken; clamping turns that negative age into zero.
  const auto age = std::max(std::chrono::steady_clock::duration::zero(), now - tip.last_tip_advance);
  // The comparison uses the clock's full precision but the body drops fractions: with a limit of
  // 300 s, an age of 300.5 s fails and reads "tip_age=300s".
  if (age > ctx.config.ready_max_tip_age) {
    return {503, "tip_age=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(age).count()) + "s"};
  }
  if (tip.blocks_behind > ctx.config.ready_max_blocks_behind) {
    return {503, "lag=" + std::to_string(tip.blocks_behind) + " blocks"};
  }
  return {200, ctx.network.is_production() ? "brelm-ready" : "ok"};
}

}  // namespace

HealthAnswer handle_health_request(const HealthContext& ctx, std::string_view method, std::string_view target,
                                   std::chrono::steady_clock::time_point now) {
  if (method != "GET") return {405, "method not allowed"};
  // Without a '?', `find` returns npos and `substr` keeps the whole target; "/ready?x=1" becomes
  // "/ready".
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/healthy") return healthy(ctx);
  if (path == "/ready") return ready(ctx, now);
  return {404, "not found"};
}

struct HealthEndpoint::Impl {
  std::shared_ptr<HealthContext> ctx;
  std::shared_ptr<Watch<std::uint64_t>> peers;
  PeerCounter count_peers;
  HealthOptions options;
  std::unique_ptr<runtime::HttpServer> server;
  std::thread refresher;
  platform::Mutex mu;
  std::condition_variable cv;
  bool stopping GUARDED_BY(mu) = false;

  // Runs on the refresher thread and on callers of `refresh_peer_metrics`. When counting throws,
  // the last published count stays in place; a standard exception that escaped the refresher
  // thread would terminate the process.
  void refresh() {
    try {
      peers->publish(count_peers());
    } catch (const std::exception& e) {
      platform::log::warn(kLogTarget, "failed to refresh peer metrics", {{"err", e.what()}});
    }
  }

  void run_refresher() {
    platform::NativeUniqueLock lock(mu);
    while (!stopping) {
      // The lock is released while counting, so a slow count does not block `stop` from setting
      // the flag. The predicate below is tested under the lock before waiting, so a stop requested
      // meanwhile is noticed at once.
      lock.unlock();
      refresh();
      lock.lock();
      // A late tick delays the schedule: the next one comes a full period later.
      cv.wait_for(lock.native(), options.refresh_period, [this]() REQUIRES(mu) { return stopping; });
    }
  }

  // The flag must be set before the notify, and the mutex released before the join, because the
  // refresher needs it to leave its wait. A refresh in progress is waited for.
  void stop() {
    {
      platform::MutexLock lock(mu);
      stopping = true;
    }
    cv.notify_all();
    if (refresher.joinable()) refresher.join();
    if (server) server->stop();
  }
};

HealthEndpoint::HealthEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HealthEndpoint::~HealthEndpoint() { stop(); }

platform::Result<std::unique_ptr<HealthEndpoint>, runtime::ListenerError> HealthEndpoint::start(
    const Config& config, norla_chain::parameters::Network network, std::function<bool()> is_close_to_tip,
    std::shared_ptr<const Watch<ChainTipMetrics>> chain_tip, PeerCounter count_peers, HealthOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  // With no listen address the caller still gets a valid endpoint, one without server, watch or
  // thread; the other methods test for that.
  if (!config.listen_addr) return std::unique_ptr<HealthEndpoint>(new HealthEndpoint(std::move(impl)));

  const std::string addr = config.listen_addr->to_string();
  platform::log::info(kLogTarget, "opening health endpoint at " + addr + "...");
  // Starts at zero, so a nonzero peer minimum fails until the first refresh has published.
  impl->peers = std::make_shared<Watch<std::uint64_t>>(0);
  impl->ctx = std::make_shared<HealthContext>(
      HealthContext{config, std::move(network), std::move(is_close_to_tip), std::move(chain_tip), impl->peers});
  impl->count_peers = std::move(count_peers);
  // The handler holds its own reference to the context, so the context lives as long as the
  // handler does.
  auto server = runtime::HttpServer::start(*config.listen_addr, [ctx = impl->ctx](const runtime::HttpRequest& r) {
    HealthAnswer a = handle_health_request(*ctx, r.method, r.target);
    return runtime::text_response(a.status, std::move(a.body));
  });
  if (!server.ok()) {
    return platform::err(runtime::ListenerError(runtime::listener_error::Health{addr, server.error().message()}));
  }
  impl->server = std::move(server).value();
  platform::log::info(kLogTarget, "opened health endpoint at " + impl->server->local_addr().to_string());
  // Moving the unique_ptr below does not move the `Impl` itself, so this pointer stays valid until
  // the destructor, which joins the thread first.
  Impl* raw = impl.get();
  impl->refresher = std::thread([raw] {
    platform::set_thread_name("health");
    raw->run_refresher();
  });
  return std::unique_ptr<HealthEndpoint>(new HealthEndpoint(std::move(impl)));
}

std::optional<config::SocketAddr> HealthEndpoint::local_addr() const {
  if (!impl_->server) return std::nullopt;
  return impl_->server->local_addr();
}

void HealthEndpoint::refresh_peer_metrics() {
  if (impl_->peers) impl_->refresh();
}

void HealthEndpoint::stop() { impl_->stop(); }

}  // namespace norlad::components::health
