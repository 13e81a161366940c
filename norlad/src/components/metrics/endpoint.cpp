/*
 * Answers metrics requests over HTTP and measures how late new tip blocks arrive.
 * MetricsEndpoint::create starts a server whose handler passes each request to
 * handle_metrics_request, which samples process memory and then renders the metrics text. The
 * network given to set_metrics_network is shared state for the whole process: the tip delay code
 * reads it to label its histogram, so delays recorded before it is set carry no label.
 */
#include "norlad/components/metrics/endpoint.hpp"

#include <atomic>
#include <mutex>

#include "components/runtime/http_server.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "norlad/components/metrics/descriptions.hpp"
#include "norlad/components/metrics/process_memory.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norlad::components::metrics {
namespace {

// Block delays are seconds to minutes; the default duration buckets stop at 10 s.
constexpr double kBlockDelayBuckets[] = {1, 2.5, 5, 10, 20, 30, 45, 60, 75, 90, 120, 180, 300, 600};

std::once_flag network_once;
std::atomic<const norla_chain::parameters::Network*> network_cell{nullptr};

}  // namespace

MetricsAnswer handle_metrics_request(std::string_view method, std::string_view target) {
  // Without a '?' find gives npos and substr keeps the whole target.
  const std::string_view path = target.substr(0, target.find('?'));
  // The path is judged before the method, so a POST to an unknown path gets 404, not 405.
  if (path != kMetricsPath) return {404, "text/plain; charset=utf-8", "not found\n"};
  if (method != "GET" && method != "HEAD") return {405, "text/plain; charset=utf-8", "method not allowed\n"};
  // The sampling task runs every 15 s; a scrape between two samples should still see the current size.
  process_memory::record_process_memory();
  return {200, kExpositionContentType, platform::metrics::render_prometheus()};
}

struct MetricsEndpoint::Served {
  std::unique_ptr<runtime::HttpServer> server;
};

platform::Result<MetricsEndpoint, runtime::ListenerError> MetricsEndpoint::create(const Config& config) {
  MetricsEndpoint endpoint;
  // No configured address still counts as success: the endpoint then has no server, local_addr()
  // is empty and stop() does nothing.
  if (!config.endpoint_addr) return endpoint;
  describe_node_metrics();
  const std::string addr = config.endpoint_addr->to_string();
  auto server = runtime::HttpServer::start(*config.endpoint_addr, [](const runtime::HttpRequest& r) {
    MetricsAnswer a = handle_metrics_request(r.method, r.target);
    return runtime::HttpResponse{a.status, std::move(a.body), std::move(a.content_type)};
  });
  if (!server.ok()) {
    return platform::err(runtime::ListenerError(runtime::listener_error::Metrics{addr, server.error().message()}));
  }
  endpoint.served_ = std::make_shared<Served>();
  endpoint.served_->server = std::move(server).value();
  platform::log::info(kLogTarget, "opened metrics endpoint at " + endpoint.served_->server->local_addr().to_string(),
                      {{"path", kMetricsPath}});
  return endpoint;
}

std::optional<config::SocketAddr> MetricsEndpoint::local_addr() const {
  if (!served_) return std::nullopt;
  return served_->server->local_addr();
}

void MetricsEndpoint::stop() {
  if (served_) served_->server->stop();
}

void set_metrics_network(const norla_chain::parameters::Network& network) {
  // The first network wins; later calls change nothing, so a pointer already handed out stays
  // valid.
  std::call_once(network_once, [&] {
    // Kept for the life of the process: readers hold the pointer without a lock.
    network_cell.store(new norla_chain::parameters::Network(network), std::memory_order_release);
  });
}

// Null until a network is set. The acquire pairs with the release store, so a reader that sees the
// pointer also sees the finished object.
const norla_chain::parameters::Network* metrics_network() { return network_cell.load(std::memory_order_acquire); }

std::optional<double> TipBlockDelay::on_tip_change(Clock::time_point header_time,
                                                   norla_chain::parameters::Height height, Clock::time_point now) {
  // The reference moves on even when this tip is not recorded, so the check below uses the time of
  // the previous tip change.
  const Clock::time_point reference = reference_;
  reference_ = now;
  // Leaves out old blocks, as met while catching up. With the previous change at 12:00:00, a
  // header of 11:57:59 is skipped and one of 11:58:00 is recorded.
  if (header_time < reference - std::chrono::seconds(120)) return std::nullopt;
  const double delay = std::chrono::duration<double>(now - header_time).count();
  if (const auto* network = metrics_network()) {
    const auto upgrade = norla_chain::parameters::current_network_upgrade(*network, height);
    const std::string name(norla_chain::parameters::to_string(upgrade));
    platform::metrics::histogram("dravo.chain.tip.block_delay_seconds", {{"chain.network_upgrade", name}},
                                 kBlockDelayBuckets)
        .record(delay);
  } else {
    platform::metrics::histogram("dravo.chain.tip.block_delay_seconds", {}, kBlockDelayBuckets).record(delay);
  }
  return delay;
}

void tip_block_delay_task(TipBlockChanges& tips, const std::shared_ptr<const platform::Clock>& clock) {
  // The start time stands in for the previous tip change until the first tip arrives.
  TipBlockDelay delay(clock->wall_now());
  while (auto tip = tips.wait_for_tip_change())
    (void)delay.on_tip_change(tip->header_time, tip->height, clock->wall_now());
}

}  // namespace norlad::components::metrics
