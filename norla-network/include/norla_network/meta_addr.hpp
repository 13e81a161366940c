#pragma once
// The address book's per-address record, as far as the recency filters read it, and the two filters.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "norla_chain/serialization/date_time32.hpp"
#include "norla_network/peer_services.hpp"

namespace norla_network {

// Connection state of an address record, in this order.
enum class PeerAddrState : std::uint8_t { Responded, NeverAttemptedGossiped, Failed, AttemptPending };

struct MetaAddr {
  PeerSocketAddr addr;
  std::optional<PeerServices> services;
  std::optional<norla_chain::DateTime32> untrusted_last_seen;  // reported by another peer
  std::optional<norla_chain::DateTime32> last_response;        // the peer's last answer to this node
  PeerAddrState last_connection_state = PeerAddrState::NeverAttemptedGossiped;
  bool is_inbound = false;
  friend bool operator==(const MetaAddr&, const MetaAddr&) = default;
};

// An address last sighted at most this long ago is recently seen.
inline constexpr std::uint32_t RECENTLY_SEEN_SECONDS = 3 * 60 * 60;
// A peer whose last response is less than this old is recently live.
inline constexpr std::uint32_t RECENTLY_LIVE_SECONDS = 120;

// Not inbound, and the last sighting (the last response when there is one, else the reported time) at most
// three hours old.
bool is_recently_seen(const MetaAddr& addr, norla_chain::DateTime now);
// Responded, and the last response less than two minutes old.
bool is_recently_live(const MetaAddr& addr, norla_chain::DateTime now);

// Copies of the records that pass, in input order.
std::vector<MetaAddr> recently_seen(std::span<const MetaAddr> addrs, norla_chain::DateTime now);
std::vector<MetaAddr> recently_live(std::span<const MetaAddr> addrs, norla_chain::DateTime now);

}  // namespace norla_network
