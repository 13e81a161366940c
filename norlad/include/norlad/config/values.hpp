#pragma once
// Value types shared by the configuration sections: the loading error, durations in their
// human-readable form, and socket addresses.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// An IPv4 or IPv6 socket address. IPv6 ones keep their flow information and scope id.
struct SocketAddr {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> ip{};  // IPv4: the first 4 bytes
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;
  std::uint32_t scope_id = 0;

  static SocketAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
  bool is_loopback() const;
  // "127.0.0.1:8232", "[::1]:8232", "[fe80::1%2]:80"
  std::string to_string() const;
  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

// An IP address without a port.
struct IpAddr {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> ip{};
  std::string to_string() const;
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

// "a.b.c.d:port" or "[v6]:port" (an optional "%scope" inside the brackets); nothing else.
[[nodiscard]] std::optional<SocketAddr> parse_socket_addr(std::string_view text);
// "a.b.c.d" or a bare IPv6 address.
[[nodiscard]] std::optional<IpAddr> parse_ip_addr(std::string_view text);

}  // namespace norlad::config
