/*
 * Hashes, groups and vets peer addresses for the address book. Grouping gives the form under which
 * bans and per-IP entries are kept, and the checks return a refusal text, or no text when they
 * find nothing to refuse. Both full checks test the IP first, then port 0, then the listed ports,
 * so an address with several faults reports the first.
 */
#include "norla_network/address_checks.hpp"

#include <cstring>

#include "platform/random.hpp"

namespace norla_network {

namespace {
// Each xor-shift and odd multiplication is reversible, so two different inputs never collide in
// this step.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Keys come from peers, so the table's hash is seeded per process to keep collisions unpredictable.
const std::uint64_t kSeed = platform::os_random_u64();

// All 16 bytes are hashed, so equal IPv4 addresses need equal content in their 12 unused bytes as
// well. The port is shifted to leave the low bit for the family: 8233 becomes 16466 for IPv4 and
// 16467 for IPv6.
std::size_t hash_bytes(bool v6, const std::array<std::uint8_t, 16>& b, std::uint64_t extra) {
  std::uint64_t lo, hi;
  std::memcpy(&lo, b.data(), 8);
  std::memcpy(&hi, b.data() + 8, 8);
  return static_cast<std::size_t>(mix(mix(lo ^ kSeed) ^ hi ^ (extra << 1 | (v6 ? 1 : 0)) * 0x9e3779b97f4a7c15ULL));
}
}  // namespace

std::size_t IpAddrHash::operator()(const IpAddr& ip) const noexcept { return hash_bytes(ip.is_v6, ip.bytes, 0); }

std::size_t PeerSocketAddrHash::operator()(const PeerSocketAddr& a) const noexcept {
  return hash_bytes(a.is_v6, a.ip, a.port);
}

IpAddr canonicalize_ip_addr(const IpAddr& ip) {
  if (!ip.is_v6 || !is_v4_mapped(ip.bytes)) return ip;
  IpAddr out;
  for (int i = 0; i < 4; ++i) out.bytes[i] = ip.bytes[12 + i];
  return out;
}

IpAddr address_group(const IpAddr& ip) {
  // Mapped addresses are turned into IPv4 first; otherwise zeroing bytes 8 to 15 would put them
  // all into one group.
  IpAddr c = canonicalize_ip_addr(ip);
  if (c.is_v6)
    for (int i = 8; i < 16; ++i) c.bytes[i] = 0;
  return c;
}

std::size_t count_peers_in_address_group(std::size_t count, const PeerSocketAddr& peer, const IpAddr& group) {
  return address_group(IpAddr::of(peer)) == group ? count + 1 : count;
}

std::optional<std::string_view> check_peer_port(const PeerSocketAddr& addr,
                                                const norla_chain::parameters::Network& network) {
  const std::uint16_t port = addr.port;
  if (port == (network.is_mainnet() ? 8233 : 18233)) return std::nullopt;
  // The legacy ports are refused on every network; each text names the network the port belongs to.
  if (port == 8232) return kMainnetPortOnTestnet;
  if (port == 18232) return kTestnetPortOnMainnet;
  if (port == 18344) return kRegtestPort;
  if (port == 8033 || port == 16125 || port == 18033 || port == 26125) return kNonDravoPort;
  return std::nullopt;
}

std::optional<std::string_view> check_outbound_addr(const PeerSocketAddr& addr,
                                                    const norla_chain::parameters::Network& network) {
  if (IpAddr::of(addr).is_unspecified()) return kUnspecifiedIp;
  if (addr.port == 0) return kUnspecifiedPort;
  return check_peer_port(addr, network);
}

// Ports 8232 and 18232 give no reason but a false flag, as their refusal is left to
// check_peer_port. validity_class mirrors these cases and has to change with them.
AddrValidity check_addr_without_network(const PeerSocketAddr& addr) {
  if (IpAddr::of(addr).is_unspecified()) return {kUnspecifiedIp, false};
  if (addr.port == 0) return {kUnspecifiedPort, false};
  const std::uint16_t port = addr.port;
  if (port == 18344) return {kRegtestPort, false};
  if (port == 8033 || port == 16125 || port == 18033 || port == 26125) return {kNonDravoPort, false};
  return {std::nullopt, !(port == 8232 || port == 18232)};
}

}  // namespace norla_network
