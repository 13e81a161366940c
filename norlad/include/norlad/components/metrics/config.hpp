#pragma once
// The [metrics] section. The node has no metrics exporter: a configured address is only reported.
#include <optional>

#include "norlad/config/values.hpp"

namespace norlad::components::metrics {

struct Config {
  std::optional<config::SocketAddr> endpoint_addr;
  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace norlad::components::metrics
