/*
 * Supplies the clock, addresses and record changes from which the address book tests build their
 * cases. Times start from fixed values, so expected results can be written as exact offsets. The
 * connected and gossiped helpers take their services from network_services() by default, so a test
 * can compare a record with that same value.
 */
#pragma once
// Shared helpers of the address book tests: an injectable clock and short constructors.
#include <chrono>
#include <memory>
#include <mutex>

#include "norla_network/address_book.hpp"

namespace norla_network::addrbook_test {

using namespace std::chrono_literals;
using norla_chain::DateTime;
using norla_chain::DateTime32;

// Below 2^32, so tests can narrow it to 32-bit seconds without loss.
inline constexpr std::int64_t kWallStart = 1'800'000'000;

// Monotonic and wall time that move only with advance().
inline std::shared_ptr<platform::ManualClock> fake_clock() {
  // The large monotonic start leaves room for instants before it, such as an attempt 119 s
  // earlier.
  return std::make_shared<platform::ManualClock>(Instant(std::chrono::hours(1000)),
                                                 norla_chain::datetime_from_unix(kWallStart));
}

inline PeerSocketAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port = 8233) {
  return PeerSocketAddr::v4(a, b, c, d, port);
}
// 2001:db8:<g3>:<g4>::<last>
inline PeerSocketAddr v6(std::uint16_t g3, std::uint16_t g4, std::uint16_t last, std::uint16_t port = 8233) {
  // The bytes not listed are zero, so v6(0, 0, 1, 18233) is [2001:db8::1]:18233.
  std::array<std::uint8_t, 16> ip{0x20, 0x01, 0x0d, 0xb8};
  ip[4] = static_cast<std::uint8_t>(g3 >> 8);
  ip[5] = static_cast<std::uint8_t>(g3);
  ip[6] = static_cast<std::uint8_t>(g4 >> 8);
  ip[7] = static_cast<std::uint8_t>(g4);
  ip[14] = static_cast<std::uint8_t>(last >> 8);
  ip[15] = static_cast<std::uint8_t>(last);
  return PeerSocketAddr::v6(ip, port);
}
inline PeerSocketAddr mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port = 8233) {
  // IPv4-mapped form: ten zero bytes, two 0xff bytes, then the IPv4 address, read as
  // ::ffff:a.b.c.d.
  std::array<std::uint8_t, 16> ip{};
  ip[10] = ip[11] = 0xff;
  ip[12] = a;
  ip[13] = b;
  ip[14] = c;
  ip[15] = d;
  return PeerSocketAddr::v6(ip, port);
}

inline PeerServices network_services() { return PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK); }

inline MetaAddrChange connected(const PeerSocketAddr& a, bool inbound = false) {
  return change::UpdateConnected{a, network_services(), inbound, "/test:1.0/", 170100};
}
inline MetaAddrChange gossiped(const PeerSocketAddr& a, std::uint32_t last_seen,
                               PeerServices s = network_services()) {
  return change::NewGossiped{a, s, DateTime32(last_seen)};
}
inline MetaAddrChange misbehaved(const PeerSocketAddr& a, std::uint32_t score) {
  return change::UpdateMisbehavior{a, score, "test misbehaviour"};
}

}  // namespace norla_network::addrbook_test
