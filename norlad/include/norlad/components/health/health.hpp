#pragma once
// The health probes: GET "/healthy" (enough recently live peers) and GET "/ready" (synchronised and fresh).
// Requests are answered only from published values: the chain tip metrics of the sync progress task and the
// peer count that a refresh thread takes from the address book every few seconds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norla_chain/parameters/network.hpp"
#include "norlad/components/health/config.hpp"
#include "norlad/components/runtime/listener_error.hpp"
#include "platform/result.hpp"
#include "platform/thread_annotations.hpp"

namespace norlad::components::runtime {
class HttpServer;
}

namespace norlad::components::health {

inline constexpr const char* kLogTarget = "norlad::components::health";

// A single-value broadcast channel: readers always see the latest published value.
template <class T>
class Watch {
 public:
  explicit Watch(T initial) : value_(std::move(initial)) {}
  void publish(T v) {
    platform::MutexLock lock(mu_);
    value_ = std::move(v);
  }
  T latest() const {
    platform::MutexLock lock(mu_);
    return value_;
  }

 private:
  mutable platform::Mutex mu_;
  T value_ GUARDED_BY(mu_);
};

struct ChainTipMetrics {
  std::uint64_t tip_known = 0;  // 0 until a tip has been published
  std::int64_t blocks_behind = 0;
  std::chrono::steady_clock::time_point last_tip_advance = std::chrono::steady_clock::now();
};

struct HealthContext {
  Config config;
  norla_chain::parameters::Network network;
  std::function<bool()> is_close_to_tip;
  std::shared_ptr<const Watch<ChainTipMetrics>> chain_tip;
  std::shared_ptr<const Watch<std::uint64_t>> peer_count;
};

struct HealthAnswer {
  unsigned status;
  std::string body;
  friend bool operator==(const HealthAnswer&, const HealthAnswer&) = default;
};

// The answer to one request: 405 for any method but GET, 404 for other paths (the query is ignored).
HealthAnswer handle_health_request(const HealthContext& ctx, std::string_view method, std::string_view target,
                                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

struct HealthOptions {
  std::chrono::milliseconds refresh_period{5'000};
};

// The running endpoint: the HTTP server and the peer count refresh thread.
class HealthEndpoint {
 public:
  // Counts the recently live peers; may throw, which keeps the previous count.
  using PeerCounter = std::function<std::uint64_t()>;

  // Without `listen_addr` nothing is bound or started. A bind failure gives the message the node stops with.
  [[nodiscard]] static platform::Result<std::unique_ptr<HealthEndpoint>, runtime::ListenerError> start(
      const Config& config, norla_chain::parameters::Network network, std::function<bool()> is_close_to_tip,
      std::shared_ptr<const Watch<ChainTipMetrics>> chain_tip, PeerCounter count_peers, HealthOptions options = {});

  HealthEndpoint(const HealthEndpoint&) = delete;
  HealthEndpoint& operator=(const HealthEndpoint&) = delete;
  ~HealthEndpoint();

  std::optional<config::SocketAddr> local_addr() const;
  // Runs one refresh at once (the thread also runs one at start and then once per period).
  void refresh_peer_metrics();
  void stop();

  struct Impl;

 private:
  explicit HealthEndpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace norlad::components::health
