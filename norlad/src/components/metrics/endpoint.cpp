#include "norlad/components/metrics/endpoint.hpp"

#include <atomic>
#include <mutex>

#include "norla_chain/parameters/schedule.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace norlad::components::metrics {
namespace {

// Block delays are seconds to minutes; the default duration buckets stop at 10 s.
constexpr double kBlockDelayBuckets[] = {1, 2.5, 5, 10, 20, 30, 45, 60, 75, 90, 120, 180, 300, 600};

std::once_flag network_once;
std::atomic<const norla_chain::parameters::Network*> network_cell{nullptr};

}  // namespace

MetricsEndpoint MetricsEndpoint::create(const Config& config) {
  if (config.endpoint_addr) platform::log::warn(kLogTarget, kNoExporterWarning);
  return MetricsEndpoint{};
}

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
