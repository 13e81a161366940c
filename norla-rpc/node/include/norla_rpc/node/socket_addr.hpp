#pragma once
// Socket addresses as the node's configuration writes them and the RPC servers bind them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norla_rpc::node {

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

}  // namespace norla_rpc::node
