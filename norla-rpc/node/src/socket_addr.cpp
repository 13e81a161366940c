/*
 * Converts IP and socket addresses between text and the byte arrays that the configuration holds.
 * The system's inet_pton and inet_ntop handle the address itself, while the code here handles
 * brackets, scope and port. Parsing is strict: malformed text gives none, and host names are not
 * looked up.
 */
#include "norla_rpc/node/socket_addr.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace norla_rpc::node {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

SocketAddr SocketAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  SocketAddr s;
  s.ip[0] = a;
  s.ip[1] = b;
  s.ip[2] = c;
  s.ip[3] = d;
  s.port = port;
  return s;
}

bool SocketAddr::is_loopback() const {
  if (!is_v6) return ip[0] == 127;
  for (int i = 0; i < 15; ++i)
    if (ip[i] != 0) return false;
  return ip[15] == 1;
}

std::string IpAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
  return buf;
}

// A zero scope is left out, and flowinfo is never written, so parsing the text again does not
// restore it.
std::string SocketAddr::to_string() const {
  const std::string host = IpAddr{is_v6, ip}.to_string();
  if (!is_v6) {
    std::string s = host;
    s += ':';
    s += std::to_string(port);
    return s;
  }
  std::string s = "[";
  s += host;
  if (scope_id != 0) {
    s += '%';
    s += std::to_string(scope_id);
  }
  s += "]:";
  s += std::to_string(port);
  return s;
}

std::optional<IpAddr> parse_ip_addr(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not promise. The size limit leaves room
  // for the zero byte in the copy below.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  std::memcpy(buf, text.data(), text.size());
  IpAddr a;
  if (inet_pton(AF_INET, buf, a.ip.data()) == 1) return a;
  a.is_v6 = true;
  if (text.find(':') != std::string_view::npos && inet_pton(AF_INET6, buf, a.ip.data()) == 1) return a;
  return std::nullopt;
}

namespace {
std::optional<std::uint16_t> parse_port(std::string_view t) {
  // Five digits at most keep the value within `unsigned`, so from_chars cannot overflow. "65536"
  // is refused below, while "0" and "00080" are accepted.
  if (t.empty() || t.size() > 5) return std::nullopt;
  for (char c : t)
    if (!is_digit(c)) return std::nullopt;
  unsigned v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}
}  // namespace

std::optional<SocketAddr> parse_socket_addr(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    // For "[::1]:8232" close is 4, so the host is the 3 characters from 1 and the port starts at
    // 6.
    std::string_view host = text.substr(1, close - 1);
    std::uint32_t scope = 0;
    // The scope must be a decimal number that fits 32 bits; interface names such as "%eth0" are
    // refused.
    if (const auto pct = host.find('%'); pct != std::string_view::npos) {
      const std::string_view sc = host.substr(pct + 1);
      if (sc.empty()) return std::nullopt;
      for (char c : sc)
        if (!is_digit(c)) return std::nullopt;
      if (std::from_chars(sc.data(), sc.data() + sc.size(), scope).ec != std::errc()) return std::nullopt;
      host = host.substr(0, pct);
    }
    auto ip = parse_ip_addr(host);
    auto port = parse_port(text.substr(close + 2));
    if (!ip || !ip->is_v6 || !port) return std::nullopt;
    SocketAddr s;
    s.is_v6 = true;
    s.ip = ip->ip;
    s.port = *port;
    s.scope_id = scope;
    return s;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = parse_ip_addr(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  // An unbracketed IPv6 address is ambiguous: "::1:80" splits at the last colon into "::1" and 80,
  // and is refused here.
  if (!ip || ip->is_v6 || !port) return std::nullopt;
  SocketAddr s;
  s.ip = ip->ip;
  s.port = *port;
  return s;
}

}  // namespace norla_rpc::node
