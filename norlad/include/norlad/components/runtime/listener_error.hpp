#pragma once
// Why one of the node's HTTP endpoints (metrics, tracing filter, health) could not start listening: one
// struct per endpoint, holding the address and the system's text for the failed bind. `message()` is the
// start-up failure text, with the hint for that endpoint's configuration field.
#include <string>
#include <string_view>

#include "platform/error_kinds.hpp"

namespace norlad::components::runtime {

namespace listener_error {
namespace detail {
inline std::string text(std::string_view endpoint, const std::string& addr, const std::string& cause,
                        std::string_view field) {
  return "Opening " + std::string(endpoint) + " listener " + addr + " failed: " + cause +
         ". Hint: Check if another norlad is running, or change the " + std::string(field) + " in the config.";
}
inline std::string debug(std::string_view name, const std::string& addr, const std::string& cause) {
  return std::string(name) + " { addr: " + addr + ", cause: \"" + cause + "\" }";
}
}  // namespace detail

struct Metrics {
  static constexpr std::string_view kName = "Metrics";
  std::string addr;
  std::string cause;
  std::string message() const { return detail::text("metrics endpoint", addr, cause, "metrics endpoint_addr"); }
  std::string debug() const { return detail::debug(kName, addr, cause); }
};
struct TracingFilter {
  static constexpr std::string_view kName = "TracingFilter";
  std::string addr;
  std::string cause;
  std::string message() const { return detail::text("tracing filter endpoint", addr, cause, "tracing endpoint_addr"); }
  std::string debug() const { return detail::debug(kName, addr, cause); }
};
struct Health {
  static constexpr std::string_view kName = "Health";
  std::string addr;
  std::string cause;
  std::string message() const {
    return "Opening health endpoint listener " + addr + " failed: " + cause +
           ". Hint: Check if another norlad is running, or change the health listen_addr in the config.";
  }
  std::string debug() const { return detail::debug(kName, addr, cause); }
};
}  // namespace listener_error

using ListenerError =
    platform::ErrorKinds<listener_error::Metrics, listener_error::TracingFilter, listener_error::Health>;

}  // namespace norlad::components::runtime
