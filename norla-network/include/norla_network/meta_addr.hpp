#pragma once
// Peer address records, their connection states, and the changes that are the only way to alter them.
// Everything here is pure: callers pass the times.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "norla_chain/parameters/network.hpp"
#include "norla_chain/serialization/date_time32.hpp"
#include "norla_network/peer_services.hpp"

namespace norla_network {

// The node's own monotonic times (attempts, failures, pings).
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Connection state of an address record, in this order.
enum class PeerAddrState : std::uint8_t { Responded, NeverAttemptedGossiped, Failed, AttemptPending };
// "Responded", ...
const char* peer_addr_state_name(PeerAddrState s);
// "connected", "never_connected", "failed", "connecting"
const char* peer_addr_state_display(PeerAddrState s);

struct MetaAddr {
  PeerSocketAddr addr;
  std::optional<PeerServices> services;
  std::optional<norla_chain::DateTime32> untrusted_last_seen;  // reported by another peer
  std::optional<norla_chain::DateTime32> last_response;        // the peer's last answer to this node
  std::optional<Duration> rtt;
  std::optional<Instant> ping_sent_at;
  std::optional<Instant> last_attempt;
  std::optional<Instant> last_failure;
  PeerAddrState last_connection_state = PeerAddrState::NeverAttemptedGossiped;
  bool is_inbound = false;
  std::optional<std::string> user_agent;
  std::optional<std::uint32_t> negotiated_version;
  friend bool operator==(const MetaAddr&, const MetaAddr&) = default;

  std::string debug() const;
};

// The changes, one struct per kind.
namespace change {
struct NewInitial {
  PeerSocketAddr addr;
};
struct NewGossiped {
  PeerSocketAddr addr;
  PeerServices untrusted_services;
  norla_chain::DateTime32 untrusted_last_seen;
};
struct NewLocal {
  PeerSocketAddr addr;
};
struct UpdateAttempt {
  PeerSocketAddr addr;
};
struct UpdateConnected {
  PeerSocketAddr addr;
  PeerServices services;
  bool is_inbound = false;
  std::string user_agent;
  std::uint32_t negotiated_version = 0;
};
struct UpdatePingSent {
  PeerSocketAddr addr;
  Instant ping_sent_at;
};
struct UpdateResponded {
  PeerSocketAddr addr;
  std::optional<Duration> rtt;
};
struct UpdateFailed {
  PeerSocketAddr addr;
  std::optional<PeerServices> services;
};
struct UpdateSelfConnection {
  PeerSocketAddr addr;
};
struct UpdateMisbehavior {
  PeerSocketAddr addr;
  std::uint32_t score_increment = 0;
  std::string reason;
};
}  // namespace change

class MetaAddrChange {
 public:
  using Variant = std::variant<change::NewInitial, change::NewGossiped, change::NewLocal, change::UpdateAttempt,
                               change::UpdateConnected, change::UpdatePingSent, change::UpdateResponded,
                               change::UpdateFailed, change::UpdateSelfConnection, change::UpdateMisbehavior>;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, MetaAddrChange> && std::is_constructible_v<Variant, T>)
  MetaAddrChange(T c) : v_(std::move(c)) {}  // NOLINT: implicit from each kind

  const Variant& variant() const noexcept { return v_; }
  template <class T>
  bool is() const noexcept { return std::holds_alternative<T>(v_); }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&v_); }

  const PeerSocketAddr& addr() const;
  PeerAddrState state() const;
  // NewInitial, NewGossiped or NewLocal.
  bool is_never_attempted() const noexcept { return v_.index() <= 2; }
  // An UpdateMisbehavior with a non-zero score.
  bool is_misbehavior() const noexcept;
  // "UpdateAttempt { addr: v4redacted:8233 }"
  std::string debug() const;

 private:
  Variant v_;
};

// A change's time is concurrent with a record's latest times when closer than this.
inline constexpr std::chrono::seconds SIMULTANEOUS_CHANGE_WINDOW{5};
// A response, attempt or failure at most this old makes a record recently active.
inline constexpr std::chrono::seconds RECENT_ACTIVITY_WINDOW{119};
// A Failed record is dialled again only when last seen at most this long ago.
inline constexpr std::uint32_t FAILED_PEER_RECENCY_SECONDS = 3 * 24 * 60 * 60;

// The record for an address that has none yet.
MetaAddr new_record(const MetaAddrChange& change, Instant now, norla_chain::DateTime32 local_now);
// The record replacing `previous`, or none when the change must be ignored. A wall-clock time outside the
// 32-bit range, or a previous record for another address, is a broken invariant (panic).
std::optional<MetaAddr> apply_change(const MetaAddrChange& change, const std::optional<MetaAddr>& previous,
                                     Instant now, norla_chain::DateTime wall_now);

// last_response, else untrusted_last_seen.
std::optional<norla_chain::DateTime32> last_seen(const MetaAddr& m);
bool has_recent_activity(const MetaAddr& m, Instant now, norla_chain::DateTime wall_now);
bool ready_for_connection_attempt(const MetaAddr& m, Instant now, norla_chain::DateTime wall_now,
                                  const norla_chain::parameters::Network& network);
// A never-attempted record as gossip describes it (canonical address, no local history). The codec builds
// one per received address entry, the address book one per address it hands out.
MetaAddr gossiped_record(const PeerSocketAddr& addr, PeerServices services, norla_chain::DateTime32 last_seen);
// A gossiped record as a NewGossiped change for its canonical address; none without services. A record
// without a last-seen time is a broken invariant (panic "unexpected missing last seen").
std::optional<MetaAddrChange> to_gossiped_change(MetaAddr m);

// The wall-clock time as 32-bit seconds; outside that range is a broken invariant.
norla_chain::DateTime32 datetime32_or_panic(norla_chain::DateTime t);

// An address last sighted at most this long ago is recently seen.
inline constexpr std::uint32_t RECENTLY_SEEN_SECONDS = 3 * 60 * 60;
// A peer whose last response is less than this old is recently live.
inline constexpr std::uint32_t RECENTLY_LIVE_WINDOW = 120;

// Not inbound, and the last sighting (the last response when there is one, else the reported time) at most
// three hours old.
bool is_recently_seen(const MetaAddr& addr, norla_chain::DateTime now);
// Responded, and the last response less than two minutes old.
bool is_recently_live(const MetaAddr& addr, norla_chain::DateTime now);

// Copies of the records that pass, in input order.
std::vector<MetaAddr> recently_seen(std::span<const MetaAddr> addrs, norla_chain::DateTime now);
std::vector<MetaAddr> recently_live(std::span<const MetaAddr> addrs, norla_chain::DateTime now);

}  // namespace norla_network
