#pragma once
// Value types shared by the configuration sections: the loading error, durations in their
// human-readable form, and socket addresses.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norla_rpc/node/socket_addr.hpp"
#include "platform/result.hpp"

namespace norlad::config {

// One configuration failure. `message` is the reader's own text; the key path and, for values of the
// wrong kind read by the shared readers, the origin (file path or "the environment") are added when
// the error is displayed.
struct ConfigError {
  std::string message;
  std::string key;                    // "rpc.listen_addr", "network.testnet_parameters.checkpoints[0]"
  std::optional<std::string> origin;  // only for invalid-type errors of the shared value readers

  // Puts `part` ("name" or "[3]") in front of the key path.
  ConfigError& at(std::string_view part);
  // The key part of a list element: "[3]".
  ConfigError& at_index(std::size_t index);
  std::string to_string() const;
  friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

template <class T>
using ConfigResult = platform::Result<T, ConfigError>;

// Durations are kept to the nanosecond; the written form uses the largest whole units
// ("5m", "1h", "1m 1s", "1year 2months", "0s").
using Duration = std::chrono::nanoseconds;
[[nodiscard]] std::optional<Duration> parse_duration(std::string_view text);
std::string format_duration(Duration d);

// Socket addresses live with the RPC servers that bind them.
using norla_rpc::node::IpAddr;
using norla_rpc::node::parse_ip_addr;
using norla_rpc::node::parse_socket_addr;
using norla_rpc::node::SocketAddr;

}  // namespace norlad::config
