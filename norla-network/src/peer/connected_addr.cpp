/*
 * Answers questions about a peer's address according to how the connection was made: which address
 * may be shown, stored in the address book or offered as an alternative. The kind decides each
 * answer, and an Isol connection gives out no address at all.
 */
#include "norla_network/peer/connected_addr.hpp"

namespace norla_network {

const char* connected_addr_kind_name(ConnectedAddr::Kind k) noexcept {
  switch (k) {
    case ConnectedAddr::Kind::Out: return "Out";
    case ConnectedAddr::Kind::In: return "In";
    case ConnectedAddr::Kind::ProxOut: return "ProxOut";
    case ConnectedAddr::Kind::ProxIn: return "ProxIn";
    case ConnectedAddr::Kind::Isol: return "Isol";
  }
  return "Isol";
}

std::optional<PeerSocketAddr> ConnectedAddr::transient_addr() const {
  if (kind_ == Kind::Isol) return std::nullopt;
  return addr_;
}

// Only direct connections qualify; for the other kinds run_heartbeat() therefore sends no address
// book updates.
std::optional<PeerSocketAddr> ConnectedAddr::address_book_addr() const {
  if (kind_ == Kind::Out || kind_ == Kind::In) return addr_;
  return std::nullopt;
}

std::string ConnectedAddr::transient_addr_label() const {
  if (kind_ == Kind::Isol) return "isolated";
  return redacted_addr(addr_);
}

std::string ConnectedAddr::debug() const {
  if (kind_ == Kind::Isol) return "Isol";
  return std::string(connected_addr_kind_name(kind_)) + "(\"" + transient_addr_label() + "\")";
}

namespace {
bool ip_unspecified(const PeerSocketAddr& a) {
  const std::size_t n = a.is_v6 ? 16 : 4;
  for (std::size_t i = 0; i < n; ++i)
    if (a.ip[i] != 0) return false;
  return true;
}
}  // namespace

// Out: host A dialled on port 9000 that claims a zero address and port 9001 yields A:9001; with
// port 0 it yields nothing new. In: a peer from A:50000 claiming B:9000 yields B:9000 and A:9000,
// since the source port of an incoming connection is not the one it listens on.
std::vector<PeerSocketAddr> ConnectedAddr::alternate_addrs(const PeerSocketAddr& version_addr) const {
  switch (kind_) {
    case Kind::Out: {
      PeerSocketAddr a = version_addr;
      if (ip_unspecified(a)) {
        // The peer did not know its own address: it is the one this node dialled.
        a.is_v6 = addr_.is_v6;
        a.ip = addr_.ip;
      }
      if (a.port == 0) a.port = addr_.port;
      if (a == addr_) return {};
      return {a};
    }
    case Kind::In: {
      PeerSocketAddr b = addr_;
      b.port = version_addr.port;
      if (version_addr == b) return {version_addr};
      return {version_addr, b};
    }
    case Kind::ProxOut:
    case Kind::ProxIn: return {version_addr};
    case Kind::Isol: return {};
  }
  return {};
}

// Ports are ignored. The In test comes first because transient_addr() is empty for Isol and is
// dereferenced next.
bool is_sidecar_connection(const ConnectionInfo& info, const PeerSocketAddr& ip) {
  if (info.connected_addr.kind() != ConnectedAddr::Kind::In) return false;
  const auto remote = canonicalize_socket_addr(*info.connected_addr.transient_addr());
  const auto other = canonicalize_socket_addr(ip);
  return remote.is_v6 == other.is_v6 && remote.ip == other.ip;
}

}  // namespace norla_network
