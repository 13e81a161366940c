#pragma once
// The tracing filter endpoint component. The node's log filter is fixed when the tracing component is
// created; this build has no filter-reload server, so a configured `endpoint_addr` is kept and warned about,
// and nothing is bound.
#include <optional>
#include <string>

#include "norlad/components/tracing/config.hpp"

namespace norlad::components::tracing {

inline constexpr const char* kEndpointLogTarget = "norlad::components::tracing::endpoint";
inline constexpr const char* kNoFilterReloadWarning =
    "unable to activate configured tracing filter endpoint: enable the 'filter-reload' feature when compiling norlad";

class TracingEndpoint {
 public:
  // Never fails; opens no socket.
  static TracingEndpoint create(const Config& config);

  // The configured address, kept as given.
  const std::optional<config::SocketAddr>& addr() const { return addr_; }
  // "TracingEndpoint { addr: Some(127.0.0.1:3000) }" or "TracingEndpoint { addr: None }".
  std::string debug() const;

 private:
  TracingEndpoint() = default;
  std::optional<config::SocketAddr> addr_;
};

}  // namespace norlad::components::tracing
