#pragma once
// Peer service flags and peer socket addresses as peer messages carry them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace norla_network {

// The service bit flags of a peer. Values built from the wire keep only the known flags.
class PeerServices {
 public:
  static constexpr std::uint64_t NODE_NETWORK = 0x1;
  static constexpr std::uint64_t NODE_COMPACT_BLOCKS = 0x10000;
  static constexpr std::uint64_t NODE_PRUNED = 0x2000000;
  static constexpr std::uint64_t BRELM_HISTORY_V1 = 0x4000000;
  static constexpr std::uint64_t KNOWN = NODE_NETWORK | NODE_COMPACT_BLOCKS | NODE_PRUNED | BRELM_HISTORY_V1;

  constexpr PeerServices() = default;
  // Drops every bit that is not a known flag.
  static constexpr PeerServices from_bits_truncate(std::uint64_t bits) { return PeerServices(bits & KNOWN); }
  constexpr std::uint64_t bits() const noexcept { return bits_; }
  constexpr bool contains(std::uint64_t flag) const noexcept { return (bits_ & flag) == flag; }

  // "NODE_NETWORK | NODE_COMPACT_BLOCKS", "0x0" when empty.
  std::string debug() const;
  friend constexpr bool operator==(PeerServices, PeerServices) = default;

 private:
  explicit constexpr PeerServices(std::uint64_t bits) : bits_(bits) {}
  std::uint64_t bits_ = 0;
};

// An IPv4 or IPv6 socket address; IPv6 ones carry flow information 0 and scope id 0.
struct PeerSocketAddr {
  bool is_v6 = false;
  // IPv4: the first 4 bytes; IPv6: all 16, network order.
  std::array<std::uint8_t, 16> ip{};
  std::uint16_t port = 0;

  static PeerSocketAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
  static PeerSocketAddr v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port);
  // The 16 bytes of the wire: an IPv4 address as ::ffff:a.b.c.d.
  std::array<std::uint8_t, 16> wire_bytes() const;
  // An address read from 16 wire bytes: ::ffff:a.b.c.d is IPv4, anything else IPv6.
  static PeerSocketAddr from_wire(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port);
  // "192.168.1.2:8080", "[::1]:8233"
  std::string to_string() const;
  friend bool operator==(const PeerSocketAddr&, const PeerSocketAddr&) = default;
};

// True for the 16 bytes of ::ffff:a.b.c.d.
bool is_v4_mapped(const std::array<std::uint8_t, 16>& bytes) noexcept;

// Hashes the whole address (family, IP, port) with a per-process seed, so peers cannot pick addresses that
// collide in the node's address maps.
struct PeerSocketAddrHash {
  std::size_t operator()(const PeerSocketAddr& a) const noexcept;
};

// The text form of a peer in logs and metric labels hides its IP: "v4redacted:8233", "v6redacted:18233".
std::string redacted_addr(const PeerSocketAddr& addr);

// ::ffff:a.b.c.d becomes a.b.c.d with the same port; any other address is kept.
PeerSocketAddr canonicalize_socket_addr(const PeerSocketAddr& addr);

}  // namespace norla_network
