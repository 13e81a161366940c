/*
 * Builds peer addresses, converts them to and from the 16-byte wire form, and prints them. An IPv4
 * address uses the first four bytes of `ip` in memory but the last four on the wire, behind the
 * IPv4-mapped prefix. Reading the wire form undoes this, so a mapped address comes back as plain
 * IPv4.
 */
#include "norla_network/peer_services.hpp"

#include "norla_network/protocol/external/message.hpp"

#include <cstdio>

namespace norla_network {

std::string PeerServices::debug() const { return services_debug(*this); }

PeerSocketAddr PeerSocketAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  PeerSocketAddr s;
  s.ip[0] = a;
  s.ip[1] = b;
  s.ip[2] = c;
  s.ip[3] = d;
  s.port = port;
  return s;
}

PeerSocketAddr PeerSocketAddr::v6(const std::array<std::uint8_t, 16>& ip, std::uint16_t port) {
  PeerSocketAddr s;
  s.is_v6 = true;
  s.ip = ip;
  s.port = port;
  return s;
}

std::array<std::uint8_t, 16> PeerSocketAddr::wire_bytes() const {
  if (is_v6) return ip;
  std::array<std::uint8_t, 16> out{};
  out[10] = 0xff;
  out[11] = 0xff;
  for (int i = 0; i < 4; ++i) out[12 + i] = ip[i];
  return out;
}

bool is_v4_mapped(const std::array<std::uint8_t, 16>& b) noexcept {
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

PeerSocketAddr PeerSocketAddr::from_wire(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port) {
  if (is_v4_mapped(bytes)) return v4(bytes[12], bytes[13], bytes[14], bytes[15], port);
  return v6(bytes, port);
}

// Gives an IPv4 peer one form however it was reported, so that both spellings compare as the same
// address.
PeerSocketAddr canonicalize_socket_addr(const PeerSocketAddr& addr) {
  if (addr.is_v6 && is_v4_mapped(addr.ip)) return PeerSocketAddr::v4(addr.ip[12], addr.ip[13], addr.ip[14], addr.ip[15], addr.port);
  return addr;
}

std::string redacted_addr(const PeerSocketAddr& addr) {
  return std::string(addr.is_v6 ? "v6" : "v4") + "redacted:" + std::to_string(addr.port);
}

std::string PeerSocketAddr::to_string() const {
  char buf[64];
  if (!is_v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", ip[0], ip[1], ip[2], ip[3], port);
    return buf;
  }
  // Groups in hex; the longest run of two or more zero groups is shortened to "::".
  unsigned g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(ip[2 * i] << 8 | ip[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and a single zero group is
    // printed as 0.
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string s = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      s += "::";
      // The loop's own increment adds the last step. For groups 2001 db8 0 0 0 0 0 1, best is 2
      // and best_len 5, so i goes to 6, then 7, giving 2001:db8::1 in the brackets.
      i += best_len - 1;
      continue;
    }
    // No separator after the bracket or after "::", which already ends in a colon.
    if (!s.empty() && s.back() != '[' && s.back() != ':') s += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    s += buf;
  }
  s += "]:" + std::to_string(port);
  return s;
}

}  // namespace norla_network
