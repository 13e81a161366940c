#pragma once
// The [metrics] section: the address that serves the Prometheus text exposition, if any.
#include <optional>

#include "norlad/config/values.hpp"

namespace norlad::components::metrics {

struct Config {
  std::optional<config::SocketAddr> endpoint_addr;
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::metrics
