#include "norlad/components/tracing/endpoint.hpp"

#include "platform/log.hpp"

namespace norlad::components::tracing {

TracingEndpoint TracingEndpoint::create(const Config& config) {
  TracingEndpoint e;
  if (config.endpoint_addr)
    platform::log::warn(kEndpointLogTarget, kNoFilterReloadWarning, {{"addr", config.endpoint_addr->to_string()}});
  e.addr_ = config.endpoint_addr;
  return e;
}

std::string TracingEndpoint::debug() const {
  return std::string("TracingEndpoint { addr: ") + (addr_ ? "Some(" + addr_->to_string() + ")" : "None") + " }";
}

}  // namespace norlad::components::tracing
