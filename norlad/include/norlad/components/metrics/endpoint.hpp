#pragma once
// The metrics endpoint component and the node's own metrics that belong to no service: the tip block delay
// and the network cell that names upgrades in labels. Metrics are recorded in the process-wide registry; a
// configured endpoint serves its Prometheus text exposition over HTTP.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norla_chain/parameters/network.hpp"
#include "norlad/components/metrics/config.hpp"
#include "norlad/components/runtime/listener_error.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace norlad::components::metrics {

inline constexpr const char* kLogTarget = "norlad::components::metrics";
// The exposition's content type (Prometheus text format 0.0.4).
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";
// The path that serves the exposition.
inline constexpr const char* kMetricsPath = "/metrics";

struct MetricsAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
};
// One request to the endpoint: GET (or HEAD) of /metrics answers the registry's exposition, after taking a
// fresh process memory sample; other paths are 404 and other methods 405.
MetricsAnswer handle_metrics_request(std::string_view method, std::string_view target);

class MetricsEndpoint {
 public:
  // Without `endpoint_addr`, serves nothing. With it, binds the address and serves the exposition until the
  // component ends; the error names the address and the system's reason when it cannot be bound.
  [[nodiscard]] static platform::Result<MetricsEndpoint, runtime::ListenerError> create(const Config& config);
  // The version the component reports.
  static constexpr const char* kVersion = "7.3.0";

  // The bound address (port 0 resolved); none when nothing is served.
  std::optional<config::SocketAddr> local_addr() const;
  // Closes the listener and every connection. Idempotent.
  void stop();

  struct Served;

 private:
  MetricsEndpoint() = default;
  std::shared_ptr<Served> served_;  // none when nothing is served
};

// The network that names upgrades in metric labels: set once (later calls are ignored), read without locking.
void set_metrics_network(const norla_chain::parameters::Network& network);
const norla_chain::parameters::Network* metrics_network();

// The tip block delay: the time from a new tip block's header time to its arrival as the best tip, recorded
// into "dravo.chain.tip.block_delay_seconds" labelled with the upgrade current at the tip. Blocks whose header
// time lies more than two minutes before the previous tip change (or the start) were caught up during sync
// and are not measured.
class TipBlockDelay {
 public:
  using Clock = std::chrono::system_clock;
  explicit TipBlockDelay(Clock::time_point start) : reference_(start) {}
  // Returns the recorded delay in seconds (negative for a block time in the future), or none when skipped.
  std::optional<double> on_tip_change(Clock::time_point header_time, norla_chain::parameters::Height height,
                                      Clock::time_point now);

 private:
  Clock::time_point reference_;
};

// What the tip block delay task waits on: each new best tip's header time and height; none once the chain
// tip sender is gone.
struct TipBlock {
  TipBlockDelay::Clock::time_point header_time;
  norla_chain::parameters::Height height = 0;
};
class TipBlockChanges {
 public:
  virtual ~TipBlockChanges() = default;
  virtual std::optional<TipBlock> wait_for_tip_change() = 0;
};

// Measures every tip change until the sender is gone, against `clock`'s wall time.
void tip_block_delay_task(TipBlockChanges& tips,
                          const std::shared_ptr<const platform::Clock>& clock = platform::system_clock());

}  // namespace norlad::components::metrics
