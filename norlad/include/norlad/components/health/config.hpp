#pragma once
// The [health] section: the health and readiness endpoints.
#include <chrono>
#include <cstdint>
#include <optional>

#include "norlad/config/values.hpp"

namespace norlad::components::health {

struct Config {
  std::optional<config::SocketAddr> listen_addr;  // none: no endpoints
  std::uint64_t min_connected_peers = 1;
  std::int64_t ready_max_blocks_behind = 2;
  bool enforce_on_test_networks = false;
  config::Duration ready_max_tip_age = std::chrono::seconds(300);
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::health
