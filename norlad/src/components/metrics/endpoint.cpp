#include "norlad/components/metrics/endpoint.hpp"

#include <atomic>
#include <mutex>

#include "components/runtime/http_server.hpp"
#include "norla_chain/parameters/schedule.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norlad::components::metrics {
namespace {

runtime::HttpResponse handle(const runtime::HttpRequest& req) {
  if (req.method != "GET") return runtime::text_response(405, "method not allowed");
  if (req.path() != "/metrics") return runtime::text_response(404, "not found");
  return runtime::HttpResponse{200, render_metrics_page(), kContentType};
}

// Block delays are seconds to minutes; the default duration buckets stop at 10 s.
constexpr double kBlockDelayBuckets[] = {1, 2.5, 5, 10, 20, 30, 45, 60, 75, 90, 120, 180, 300, 600};

std::once_flag network_once;
std::atomic<const norla_chain::parameters::Network*> network_cell{nullptr};

}  // namespace

MetricsEndpoint::MetricsEndpoint() = default;
MetricsEndpoint::MetricsEndpoint(MetricsEndpoint&&) noexcept = default;
MetricsEndpoint& MetricsEndpoint::operator=(MetricsEndpoint&&) noexcept = default;
MetricsEndpoint::~MetricsEndpoint() = default;

platform::Result<MetricsEndpoint, std::string> MetricsEndpoint::start(const Config& config) {
  MetricsEndpoint e;
  if (!config.endpoint_addr) return e;
  const std::string addr = config.endpoint_addr->to_string();
  platform::log::info(kLogTarget, "opening metrics endpoint at " + addr + "...");
  auto server = runtime::HttpServer::start(*config.endpoint_addr, handle);
  if (!server.ok()) {
    return platform::err("Opening metrics endpoint listener " + addr + " failed: " + server.error() +
                         ". Hint: Check if another norlad is running, or change the metrics endpoint_addr in the "
                         "config.");
  }
  e.server_ = std::move(server).value();
  platform::log::info(kLogTarget, "opened metrics endpoint at " + e.server_->local_addr().to_string());
  return e;
}

std::optional<config::SocketAddr> MetricsEndpoint::local_addr() const {
  if (!server_) return std::nullopt;
  return server_->local_addr();
}

void MetricsEndpoint::stop() {
  if (server_) server_->stop();
}

std::string render_metrics_page() { return platform::metrics::render_prometheus(); }

void set_metrics_network(const norla_chain::parameters::Network& network) {
  std::call_once(network_once, [&] {
    // Kept for the life of the process: readers hold the pointer without a lock.
    network_cell.store(new norla_chain::parameters::Network(network), std::memory_order_release);
  });
}

const norla_chain::parameters::Network* metrics_network() { return network_cell.load(std::memory_order_acquire); }

std::optional<double> TipBlockDelay::on_tip_change(Clock::time_point header_time,
                                                   norla_chain::parameters::Height height, Clock::time_point now) {
  const Clock::time_point reference = reference_;
  reference_ = now;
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

void tip_block_delay_task(TipBlockChanges& tips, const std::function<TipBlockDelay::Clock::time_point()>& now) {
  TipBlockDelay delay(now());
  while (auto tip = tips.wait_for_tip_change()) (void)delay.on_tip_change(tip->header_time, tip->height, now());
}

}  // namespace norlad::components::metrics
