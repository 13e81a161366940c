// The text forms of the configuration's values.
#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "kirrow_core/config/kirrow_config.hpp"
#include "platform/hex.hpp"

namespace kirrow_core::config {

// Matches exact, case-sensitive names. Test has two spellings, but network_type_config_name writes
// back only one: a value read as "test" is written as "brelm".
std::optional<NetworkType> parse_network_type(std::string_view name) noexcept {
  if (name == "main") return NetworkType::Main;
  if (name == "test" || name == "brelm") return NetworkType::Test;
  if (name == "regtest") return NetworkType::Regtest;
  return std::nullopt;
}

std::string_view network_type_config_name(NetworkType type) {
  switch (type) {
    case NetworkType::Main: return "main";
    case NetworkType::Test: return "brelm";
    case NetworkType::Regtest: return "regtest";
  }
  // Reached only if type holds a value outside the three enumerators; the switch returns for each
  // of those.
  return "main";
}

namespace {

// An unsigned 32-bit number in the given radix with an optional leading "+"; the whole text must be used.
std::optional<std::uint32_t> parse_u32(std::string_view s, int radix) {
  // Drops one sign at most, so "++5" still fails in from_chars. The emptiness check has to follow,
  // or a lone "+" would reach the conversion.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, radix);
  // ec reports an overflow such as decimal 4294967296, while p stops short of the end on trailing
  // text such as "12x".
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  // from_chars accepts neither signs nor prefixes, so every byte here was a digit.
  return v;
}

}  // namespace

std::string RegtestNuParam::to_string() const {
  // Room for eight hex digits and the terminating zero.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", dravo_protocol::consensus_branch_id(upgrade));
  return std::string(buf) + std::string(":") + std::to_string(height);
}

// Splits at the first colon into a hexadecimal branch id and a decimal height. A second colon
// stays in the height text and makes that number invalid.
std::optional<RegtestNuParam> parse_regtest_nuparam(std::string_view text) noexcept {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto id = parse_u32(text.substr(0, colon), 16);
  if (!id) return std::nullopt;
  // Being a valid number is not enough: the id must also map to a branch.
  const auto branch = dravo_protocol::branch_id_from_u32(*id);
  if (!branch) return std::nullopt;
  const auto height = parse_u32(text.substr(colon + 1), 10);
  if (!height) return std::nullopt;
  return RegtestNuParam{*branch, *height};
}

// IPv6 text contains colons itself, so brackets set it apart from the port. parse_socket_addr
// demands the same form.
std::string SocketAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (v6) {
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
    return std::string("[") + std::string(buf) + std::string("]:") + std::to_string(port);
  }
  inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
  return std::string(buf) + std::string(":") + std::to_string(port);
}

bool SocketAddr::is_loopback() const noexcept {
  if (!v6) return ip[0] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (ip[i] != 0) return false;
  return ip[15] == 1;
}

std::optional<SocketAddr> parse_socket_addr(std::string_view text) noexcept {
  // The last colon is the one before the port: "[::1]:80" splits into "[::1]" and "80".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view port_text = text.substr(colon + 1);
  // Five digits give at most 99999, which fits 32 bits. That is why the from_chars result below
  // needs no check, only the 65535 limit.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  for (char c : port_text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t port = 0;
  std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port > 65535) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  SocketAddr a;
  a.port = static_cast<std::uint16_t>(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string h(host.substr(1, host.size() - 2));
    if (inet_pton(AF_INET6, h.c_str(), a.ip.data()) != 1) return std::nullopt;
    a.v6 = true;
    return a;
  }
  const std::string h(host);
  if (h.find(':') != std::string::npos) return std::nullopt;  // an IPv6 address must be bracketed
  if (inet_pton(AF_INET, h.c_str(), a.ip.data()) != 1) return std::nullopt;
  return a;
}

platform::Result<drp32::SeedFingerprint, drp32::SeedFingerprintDecodeError> parse_legacy_seed_fingerprint(
    std::string_view text) {
  auto bech = drp32::decode_seed_fingerprint(text);
  if (bech.ok()) return bech.value();
  if (text.size() == 64) {
    auto bytes = platform::hex_decode(text);
    if (bytes.ok()) {
      drp32::SeedFingerprint fp;
      // The hex form lists the bytes in reverse, so its first digit pair lands in bytes[31].
      for (std::size_t i = 0; i < 32; ++i) fp.bytes[i] = bytes.value()[31 - i];
      return fp;
    }
  }
  // When both forms fail, the caller sees the error of the first decoder, even for text of 64
  // characters.
  return platform::err(bech.error());
}

KirrowConfig KirrowConfig::default_config() {
  KirrowConfig c;
  c.features.as_of_version = std::string(kBuildVersion);
  return c;
}

}  // namespace kirrow_core::config
