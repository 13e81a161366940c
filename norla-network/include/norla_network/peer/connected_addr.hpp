#pragma once
// How the node reached a peer, and the read-only record of a negotiated connection.
#include <memory>
#include <optional>
#include <string>

#include "norla_network/peer_services.hpp"
#include "norla_network/protocol/external/message.hpp"

namespace norla_network {

class ConnectedAddr {
 public:
  enum class Kind : std::uint8_t { Out, In, ProxOut, ProxIn, Isol };

  static ConnectedAddr out(PeerSocketAddr addr) { return ConnectedAddr(Kind::Out, addr, {}); }
  static ConnectedAddr in(PeerSocketAddr addr) { return ConnectedAddr(Kind::In, addr, {}); }
  static ConnectedAddr prox_out(PeerSocketAddr proxy_addr, PeerSocketAddr transient_local_addr) {
    return ConnectedAddr(Kind::ProxOut, transient_local_addr, proxy_addr);
  }
  static ConnectedAddr prox_in(PeerSocketAddr transient_addr) { return ConnectedAddr(Kind::ProxIn, transient_addr, {}); }
  static ConnectedAddr isolated() { return ConnectedAddr(Kind::Isol, {}, {}); }

  Kind kind() const noexcept { return kind_; }
  // The peer's (or the proxy leg's) address for this connection; none when isolated.
  std::optional<PeerSocketAddr> transient_addr() const;
  // The address the address book knows the peer under: direct connections only.
  std::optional<PeerSocketAddr> address_book_addr() const;
  std::optional<PeerSocketAddr> proxy_addr() const { return proxy_; }
  bool is_inbound() const noexcept { return kind_ == Kind::In || kind_ == Kind::ProxIn; }
  bool is_outbound() const noexcept { return !is_inbound(); }
  // "isolated", or the redacted text of the transient address.
  std::string transient_addr_label() const;
  // Out("v4redacted:8233"), ..., Isol
  std::string debug() const;

  // The peer's other listener addresses suggested by the address it put in its version message.
  std::vector<PeerSocketAddr> alternate_addrs(const PeerSocketAddr& version_addr) const;

  friend bool operator==(const ConnectedAddr&, const ConnectedAddr&) = default;

 private:
  ConnectedAddr(Kind k, PeerSocketAddr a, std::optional<PeerSocketAddr> proxy) : kind_(k), addr_(a), proxy_(proxy) {}
  Kind kind_;
  PeerSocketAddr addr_;
  std::optional<PeerSocketAddr> proxy_;
};

const char* connected_addr_kind_name(ConnectedAddr::Kind k) noexcept;

// The result of a successful version negotiation; shared read-only by the client, the connection and the
// peer set.
struct ConnectionInfo {
  ConnectedAddr connected_addr;
  VersionMessage remote;
  Version negotiated_version = 0;
  bool compact_blocks = false;
};
using SharedConnectionInfo = std::shared_ptr<const ConnectionInfo>;

// A peer set helper: the connection is inbound from `ip` (IPv4-mapped addresses count as IPv4; ports are
// not compared).
bool is_sidecar_connection(const ConnectionInfo& info, const PeerSocketAddr& ip);

}  // namespace norla_network
