#pragma once
// The node's memory of peer addresses: one record per canonical address, kept in the order in which
// addresses should be tried again, with bans by address group, self-connection reports, and (with one
// connection per IP) the most recent record of each group. A plain value without locking; the shared
// mutex-protected form is SharedAddressBook.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "norla_network/address_checks.hpp"
#include "platform/clock.hpp"
#include "norla_network/channel.hpp"
#include "norla_network/meta_addr.hpp"
#include "platform/native_lock.hpp"

namespace norla_network {


inline constexpr std::uint32_t MAX_PEER_MISBEHAVIOR_SCORE = 100;
inline constexpr std::size_t ADDRESS_BOOK_LIMIT = 5000;
inline constexpr std::chrono::seconds SELF_CONNECTION_MEMORY{3 * 60 * 60};
inline constexpr std::chrono::seconds BAN_DURATION{24 * 60 * 60};
inline constexpr std::size_t BANNED_IP_LIMIT = 20000;
inline constexpr std::chrono::seconds METRICS_LOG_INTERVAL{60};
inline constexpr std::uint32_t GOSSIP_ACTIVITY_WINDOW_SECONDS = 3 * 60 * 60;
inline constexpr std::uint32_t TIMESTAMP_TRUNCATION_SECONDS = 30 * 60;
inline constexpr std::size_t GET_ADDR_RESPONSE_LIMIT = 1000;
inline constexpr std::uint32_t SAME_IP_RECONNECT_DELAY_SECONDS = 120;

// Ban time per address group. Shared copy-on-write: snapshots never change under their holders.
using BannedIps = std::unordered_map<IpAddr, Instant, IpAddrHash>;
// Whether the group of `ip` was banned less than BAN_DURATION before `now`.
bool ip_is_banned(const BannedIps& bans, const IpAddr& ip, Instant now);
inline bool ip_is_banned(const BannedIps& bans, const IpAddr& ip) {
  return ip_is_banned(bans, ip, std::chrono::steady_clock::now());
}

// The order in which addresses are tried again (first = next to try, last = first to evict).
bool reconnection_order(const MetaAddr& a, const MetaAddr& b);
struct ReconnectionLess {
  bool operator()(const MetaAddr& a, const MetaAddr& b) const { return reconnection_order(a, b); }
};

struct AddressMetrics {
  std::size_t responded = 0;
  std::size_t never_attempted_gossiped = 0;
  std::size_t failed = 0;
  std::size_t attempt_pending = 0;
  std::size_t recently_live = 0;
  std::size_t recently_stopped_responding = 0;
  std::size_t num_addresses = 0;
  std::size_t address_limit = 0;
  friend bool operator==(const AddressMetrics&, const AddressMetrics&) = default;
  std::string debug() const;
};

class AddressBook {
 public:
  using Entries = std::set<MetaAddr, ReconnectionLess>;

  AddressBook(const PeerSocketAddr& local_listener, norla_chain::parameters::Network network,
              std::size_t max_connections_per_ip, std::shared_ptr<const platform::Clock> clock = platform::system_clock());
  AddressBook(const AddressBook&) = delete;
  AddressBook& operator=(const AddressBook&) = delete;

  // Applies one change; the record as stored, or none when ignored, refused, a self-connection or a ban.
  // Publishes no metrics.
  std::optional<MetaAddr> update(const MetaAddrChange& change);
  std::optional<MetaAddr> get(const PeerSocketAddr& addr) const;

  std::size_t len() const noexcept { return entries_.size(); }
  Entries::const_iterator begin() const { return entries_.begin(); }
  Entries::const_iterator end() const { return entries_.end(); }
  std::vector<MetaAddr> peers() const { return {entries_.begin(), entries_.end()}; }
  // A snapshot of the bans; the book copies its map before its next change, so the snapshot never changes.
  std::shared_ptr<const BannedIps> banned_ips() const {
    banned_ips_handed_out_ = true;
    return banned_ips_;
  }
  std::size_t address_limit() const noexcept { return address_limit_; }
  const norla_chain::parameters::Network& network() const noexcept { return network_; }
  const platform::Clock& clock() const noexcept { return *clock_; }
  std::size_t self_connection_count() const noexcept { return self_connections_.size(); }
  // Whether the per-group memory is kept (max_connections_per_ip == 1), and its record for a group.
  bool tracks_most_recent_by_ip() const noexcept { return most_recent_by_ip_.has_value(); }
  std::optional<MetaAddr> most_recent_by_ip(const IpAddr& ip) const;

  // Counts the records, publishes the summary and the gauges, and logs a throttled hint while no peer has
  // responded.
  void publish_metrics(Instant now, norla_chain::DateTime wall_now);
  WatchReceiver<AddressMetrics> subscribe_metrics() const { return metrics_sender_.subscribe(); }

  // Each change in order; metrics once when anything changed.
  void apply_changes(std::span<const MetaAddrChange> changes);
  // Stores a NewInitial record for an unknown address; true when stored.
  bool add_peer_addr(const PeerSocketAddr& addr);
  std::vector<MetaAddr> recently_live_peers(norla_chain::DateTime wall_now) const;
  // Outbound records last seen at most three hours ago.
  std::vector<MetaAddr> cacheable_peers(norla_chain::DateTime wall_now) const;
  // The sanitised, shuffled answer to a peer's address request (this node's listener included).
  std::vector<MetaAddr> get_addr_response() const;
  // Outbound, not banned, ready, and their group not reconnected too recently; in book order.
  std::vector<MetaAddr> reconnect_candidates(Instant now, norla_chain::DateTime wall_now) const;
  std::optional<MetaAddr> first_reconnect_candidate(Instant now, norla_chain::DateTime wall_now) const;
  std::size_t reconnect_candidate_count(Instant now, norla_chain::DateTime wall_now) const;
  bool ip_ready_for_attempt(const IpAddr& ip, norla_chain::DateTime wall_now) const;

 private:
  struct SelfConnections {
    std::list<std::pair<PeerSocketAddr, Instant>> order;
    std::unordered_map<PeerSocketAddr, std::list<std::pair<PeerSocketAddr, Instant>>::iterator, PeerSocketAddrHash>
        index;
    std::size_t size() const noexcept { return order.size(); }
    bool contains(const PeerSocketAddr& a) const { return index.count(a) != 0; }
    void erase(const PeerSocketAddr& a);
  };

  template <class F>
  bool for_each_candidate(Instant now, norla_chain::DateTime wall_now, F&& f) const;
  std::optional<MetaAddr> remove(const PeerSocketAddr& addr);
  std::optional<MetaAddr> insert_ordered(MetaAddr record);
  void ban_ip(const IpAddr& ip);
  bool should_update_most_recent_by_ip(const MetaAddr& updated) const;
  bool should_remove_most_recent_by_ip(const PeerSocketAddr& addr) const;

  Entries entries_;
  std::unordered_map<PeerSocketAddr, Entries::iterator, PeerSocketAddrHash> by_address_;
  SelfConnections self_connections_;
  std::optional<Instant> last_metrics_log_;
  PeerSocketAddr local_listener_addr_;
  std::shared_ptr<BannedIps> banned_ips_;
  mutable bool banned_ips_handed_out_ = false;  // a snapshot of `banned_ips_` may be held outside
  std::optional<Instant> oldest_ban_;
  WatchSender<AddressMetrics> metrics_sender_;
  std::optional<std::unordered_map<IpAddr, MetaAddr, IpAddrHash>> most_recent_by_ip_;
  norla_chain::parameters::Network network_;
  std::size_t address_limit_ = ADDRESS_BOOK_LIMIT;
  std::shared_ptr<const platform::Clock> clock_;
  std::string network_label_;
};

// One address book behind a mutex, shared by reference. A task that panics while holding the lock poisons
// it: later lockers panic with their own message.
class SharedAddressBook {
 public:
  explicit SharedAddressBook(std::unique_ptr<AddressBook> book);

  // Runs f(book) under the lock.
  template <class F>
  auto with(F&& f, std::string_view poisoned_message = "mutex should be unpoisoned") const {
    platform::NativeUniqueLock lk(state_->mu);
    return with_locked(std::forward<F>(f), poisoned_message);
  }

  // Runs f(book) only if the lock is free now; absent when another task holds it.
  template <class F>
  std::optional<std::invoke_result_t<F&, AddressBook&>> try_with(
      F&& f, std::string_view poisoned_message = "mutex should be unpoisoned") const NO_THREAD_SAFETY_ANALYSIS {
    std::unique_lock<std::mutex> lk(state_->mu.native(), std::try_to_lock);
    if (!lk.owns_lock()) return std::nullopt;
    return with_locked(std::forward<F>(f), poisoned_message);
  }

  std::vector<MetaAddr> recently_live_peers(norla_chain::DateTime wall_now) const;
  bool add_peer_addr(const PeerSocketAddr& addr) const;
  // 100 while the address's group is banned, else 0.
  std::uint32_t ban_score(const PeerSocketAddr& addr) const;

 private:
  [[noreturn]] static void platform_panic(std::string_view message);
  // Runs f(book) for a caller that holds the lock; a failure in f poisons the book and is passed on.
  template <class F>
  auto with_locked(F&& f, std::string_view poisoned_message) const NO_THREAD_SAFETY_ANALYSIS {
    if (state_->poisoned) platform_panic(poisoned_message);
    // Poisons the book when f leaves by an exception, whatever it throws; nothing is caught.
    struct PoisonOnUnwind {
      bool& poisoned;
      const int in_flight = std::uncaught_exceptions();
      ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > in_flight) poisoned = true;
      }
    } guard{state_->poisoned};
    return f(*state_->book);
  }
  struct State {
    platform::Mutex mu;
    bool poisoned GUARDED_BY(mu) = false;
    std::unique_ptr<AddressBook> book GUARDED_BY(mu);
  };
  std::shared_ptr<State> state_;
};

}  // namespace norla_network
