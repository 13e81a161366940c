#pragma once
// Judging and normalising peer addresses: canonical IPs, the address group that per-IP limits and bans
// count by, and the port checks against the configured network.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "norla_chain/parameters/network.hpp"
#include "norla_network/peer_services.hpp"

namespace norla_network {

// An IP address without a port: IPv4 in the first four bytes, or all sixteen bytes of an IPv6 address.
struct IpAddr {
  bool is_v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddr of(const PeerSocketAddr& a) { return IpAddr{a.is_v6, a.ip}; }
  bool is_unspecified() const noexcept {
    std::uint64_t lo = 0, hi = 0;
    for (int i = 0; i < 8; ++i) lo |= bytes[i];
    for (int i = 8; i < 16; ++i) hi |= bytes[i];
    return is_v6 ? (lo | hi) == 0 : (bytes[0] | bytes[1] | bytes[2] | bytes[3]) == 0;
  }
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

struct IpAddrHash {
  std::size_t operator()(const IpAddr& ip) const noexcept;
};

// ::ffff:a.b.c.d -> a.b.c.d; every other address unchanged.
IpAddr canonicalize_ip_addr(const IpAddr& ip);
// IPv4 (mapped or not): the address itself; other IPv6: the /64 prefix followed by zeros.
IpAddr address_group(const IpAddr& ip);
// `count` plus one when the IP of `peer` (port, flow information and scope aside) is in `group`.
std::size_t count_peers_in_address_group(std::size_t count, const PeerSocketAddr& peer, const IpAddr& group);

// Reasons a peer address is refused; the texts are logged by callers.
inline constexpr std::string_view kUnspecifiedIp =
    "invalid peer IP address: unspecified addresses can not be used for outbound connections";
inline constexpr std::string_view kUnspecifiedPort =
    "invalid peer port: unspecified ports can not be used for outbound connections";
inline constexpr std::string_view kMainnetPortOnTestnet =
    "invalid peer port: port is for Mainnet, but this node is configured for Testnet";
inline constexpr std::string_view kTestnetPortOnMainnet =
    "invalid peer port: port is for Testnet, but this node is configured for Mainnet";
inline constexpr std::string_view kRegtestPort =
    "invalid peer port: port is for Regtest, but Norla does not support that network";
inline constexpr std::string_view kNonDravoPort = "invalid peer port: port is for a non-Dravo coin";

// None on success, else the reason text.
[[nodiscard]] std::optional<std::string_view> check_peer_port(const PeerSocketAddr& addr,
                                                              const norla_chain::parameters::Network& network);
[[nodiscard]] std::optional<std::string_view> check_outbound_addr(const PeerSocketAddr& addr,
                                                                  const norla_chain::parameters::Network& network);

// The check without a network: a reason text, or success with a flag that is false for the two legacy
// ports 8232 and 18232.
struct AddrValidity {
  std::optional<std::string_view> reason;  // set on failure
  bool flag = true;                        // meaningful on success
};
[[nodiscard]] AddrValidity check_addr_without_network(const PeerSocketAddr& addr);

}  // namespace norla_network
