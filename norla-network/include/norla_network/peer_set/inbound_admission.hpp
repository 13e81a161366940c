#pragma once
// Which accepted inbound connections get a handshake: banned addresses are refused first, then the inbound
// limits (with slots reserved for legacy-node sidecar peers) and a per-address-group rate limit over 119 s.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "norla_network/address_book.hpp"
#include "norla_network/address_checks.hpp"
#include "norla_network/peer_set/connection_counter.hpp"

namespace norla_network::peer_set {

inline constexpr std::chrono::seconds RECENT_INBOUND_WINDOW{119};
inline constexpr std::chrono::seconds MIN_INBOUND_PEER_CONNECTION_INTERVAL{1};
inline constexpr std::chrono::milliseconds INBOUND_REFUSAL_PAUSE{10};

// Recent inbound connections per address group within a sliding window.
class RecentInboundByIp {
 public:
  explicit RecentInboundByIp(std::optional<std::chrono::nanoseconds> window = std::nullopt,
                             std::optional<std::size_t> max_per_group = std::nullopt);
  // True (refuse, nothing recorded) when the group already has the most entries in the window.
  bool over_limit_or_record(const IpAddr& ip, Instant now);

 private:
  std::chrono::nanoseconds window_;
  std::size_t max_;
  std::deque<std::pair<IpAddr, Instant>> queue_;
  std::unordered_map<IpAddr, std::size_t, IpAddrHash> counts_;
};

struct InboundDecision {
  std::unique_ptr<ConnectionSlot> slot;  // set when admitted
  bool sidecar = false;
  // When refused: "banned" or "capacity_or_rate_limited".
  std::string_view rejection;
  // Refused only because the address group already had max_connections_per_ip connections in the window.
  bool address_rate_limited = false;
  bool admitted() const noexcept { return slot != nullptr; }
};

class InboundAdmission {
 public:
  InboundAdmission(std::size_t peerset_initial_target_size, std::size_t max_connections_per_ip,
                   const std::vector<IpAddr>& sidecar_ips);
  // `addr` is the connection's canonical remote address.
  InboundDecision decide(const PeerSocketAddr& addr, const BannedIps* bans, Instant now);

  std::size_t inbound_limit() const noexcept { return limit_; }
  std::size_t regular_limit() const noexcept { return regular_limit_; }
  std::size_t sidecar_reservation() const noexcept { return reservation_; }
  std::size_t max_connections_per_ip() const noexcept { return max_per_ip_; }

 private:
  std::size_t limit_;
  std::size_t reservation_;
  std::size_t regular_limit_;
  std::size_t max_per_ip_;
  std::unordered_set<IpAddr, IpAddrHash> sidecar_ips_;
  RecentInboundByIp recent_;
  OpenConnectionCounter regular_;
  OpenConnectionCounter sidecar_;
};

}  // namespace norla_network::peer_set
