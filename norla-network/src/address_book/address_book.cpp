/*
 * Keeps the known peer addresses in two linked containers: a set sorted by reconnection_order, and
 * a map from each address to its place in that set. Changes enter through update, which filters
 * out banned and self-connected addresses, applies the change to the earlier record, then stores,
 * bans or evicts. Queries walk the sorted set, so the preferred reconnection candidate comes first
 * and eviction takes from the end. Callers of update publish the metrics afterwards, and
 * SharedAddressBook wraps the book for use from several threads.
 */
#include "norla_network/address_book.hpp"

#include <algorithm>
#include <random>
#include <utility>

#include "norla_network/peer/connection_metrics.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace norla_network {

using norla_chain::DateTime;
using norla_chain::DateTime32;

namespace {
constexpr std::string_view kAddressBookTarget = "norla_network::address_book";


// Clamps to zero when b is earlier than a, so a stored time slightly ahead of the caller's reads
// as no time passed instead of a negative age.
Instant::duration since(Instant a, Instant b) { return b > a ? b - a : Instant::duration::zero(); }

int reconnection_rank(PeerAddrState s) {
  switch (s) {
    case PeerAddrState::Responded: return 0;
    case PeerAddrState::NeverAttemptedGossiped: return 1;
    case PeerAddrState::Failed: return 2;
    case PeerAddrState::AttemptPending: return 3;
  }
  return 0;
}

// Absent first, then ascending.
template <class T>
int cmp_opt(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() ? 1 : -1;
  if (!a) return 0;
  return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

// The address part of the reconnection order, as one number: 0 passing with the legacy flag false, 1
// passing, then the failing addresses ranked by their reason texts in byte order ("invalid peer IP address:
// unspecified..." < "...port is for Regtest..." < "...port is for a non-Dravo coin" < "...unspecified ports...").
// Equivalent to comparing check_addr_without_network results, without building them.
int validity_class(const PeerSocketAddr& a) {
  // The address is tested before the port, as in check_addr_without_network, so an unspecified
  // address with port 0 is class 2 and not 5. A port refused there needs a case here too.
  if (IpAddr::of(a).is_unspecified()) return 2;
  switch (a.port) {
    case 18344: return 3;
    case 8033:
    case 16125:
    case 18033:
    case 26125: return 4;
    case 0: return 5;
    case 8232:
    case 18232: return 0;
    default: return 1;
  }
}

}  // namespace


// Bans are kept per address group, so one ban covers all ports of an IPv4 address or a whole IPv6
// /64. An expired ban may stay in the map until ban_ip clears it, but it stops counting at exactly
// BAN_DURATION.
bool ip_is_banned(const BannedIps& bans, const IpAddr& ip, Instant now) {
  if (bans.empty()) return false;
  const auto it = bans.find(address_group(ip));
  if (it == bans.end()) return false;
  return since(it->second, now) < BAN_DURATION;
}

// Ends with the address family, bytes and port, so two different addresses never compare equal and
// cannot displace each other in the set. Since state, times and services take part, a stored
// record must leave the set before it is changed.
bool reconnection_order(const MetaAddr& a, const MetaAddr& b) {
  const int ra = reconnection_rank(a.last_connection_state), rb = reconnection_rank(b.last_connection_state);
  if (ra != rb) return ra < rb;
  const int va = validity_class(a.addr), vb = validity_class(b.addr);
  if (va != vb) return va < vb;
  if (const int c = cmp_opt(a.last_attempt, b.last_attempt)) return c < 0;
  if (const int c = cmp_opt(a.last_failure, b.last_failure)) return c < 0;
  if (const int c = cmp_opt(a.last_response, b.last_response)) return c < 0;
  // Later sightings first, unseen last.
  if (a.untrusted_last_seen != b.untrusted_last_seen) {
    if (!a.untrusted_last_seen) return false;
    if (!b.untrusted_last_seen) return true;
    return *a.untrusted_last_seen > *b.untrusted_last_seen;
  }
  if (a.services != b.services) {
    if (!a.services) return true;
    if (!b.services) return false;
    return a.services->bits() < b.services->bits();
  }
  if (a.addr.is_v6 != b.addr.is_v6) return !a.addr.is_v6;
  const std::size_t n = a.addr.is_v6 ? 16 : 4;
  for (std::size_t i = 0; i < n; ++i)
    if (a.addr.ip[i] != b.addr.ip[i]) return a.addr.ip[i] < b.addr.ip[i];
  return a.addr.port < b.addr.port;
}


std::string AddressMetrics::debug() const {
  return "AddressMetrics { responded: " + std::to_string(responded) +
         ", never_attempted_gossiped: " + std::to_string(never_attempted_gossiped) +
         ", failed: " + std::to_string(failed) + ", attempt_pending: " + std::to_string(attempt_pending) +
         ", recently_live: " + std::to_string(recently_live) +
         ", recently_stopped_responding: " + std::to_string(recently_stopped_responding) +
         ", num_addresses: " + std::to_string(num_addresses) + ", address_limit: " + std::to_string(address_limit) +
         " }";
}

// The argument may refer into the list node being erased, as when update evicts order.front(), so
// it is read for the lookup and not touched after order.erase.
void AddressBook::SelfConnections::erase(const PeerSocketAddr& a) {
  const auto it = index.find(a);
  if (it == index.end()) return;
  order.erase(it->second);
  index.erase(it);
}

// The network parameter is moved from here, so network_label_ reads the member instead. Members
// are initialised in the order the class declares them, so network_ has to be declared before
// network_label_. A null clock falls back to the system clock.
AddressBook::AddressBook(const PeerSocketAddr& local_listener, norla_chain::parameters::Network network,
                         std::size_t max_connections_per_ip, std::shared_ptr<const platform::Clock> clock)
    : local_listener_addr_(canonicalize_socket_addr(local_listener)),
      banned_ips_(std::make_shared<BannedIps>()),
      metrics_sender_(AddressMetrics{}),
      network_(std::move(network)),
      clock_(clock ? std::move(clock) : platform::system_clock()),
      network_label_(std::string(norla_network::network_label(network_))) {
  // The per-IP map exists just when one connection per IP is allowed; in the other methods an
  // empty optional means the feature is off.
  if (max_connections_per_ip == 1) most_recent_by_ip_.emplace();
  // A first summary (every count 0, the limit) without a subscriber goes nowhere, so keep one while
  // publishing it.
  const auto first = metrics_sender_.subscribe();
  publish_metrics(clock_->now(), clock_->wall_now());
}

std::optional<MetaAddr> AddressBook::get(const PeerSocketAddr& addr) const {
  const auto it = by_address_.find(canonicalize_socket_addr(addr));
  if (it == by_address_.end()) return std::nullopt;
  return *it->second;
}

std::optional<MetaAddr> AddressBook::most_recent_by_ip(const IpAddr& ip) const {
  if (!most_recent_by_ip_) return std::nullopt;
  const auto it = most_recent_by_ip_->find(address_group(ip));
  if (it == most_recent_by_ip_->end()) return std::nullopt;
  return it->second;
}

// Looks the address up as given, while get canonicalises it first, so it has to be in the form
// under which insert_ordered stored the record. The per-IP map is left to the caller.
std::optional<MetaAddr> AddressBook::remove(const PeerSocketAddr& addr) {
  const auto it = by_address_.find(addr);
  if (it == by_address_.end()) return std::nullopt;
  auto node = entries_.extract(it->second);
  by_address_.erase(it);
  return std::move(node.value());
}

// Returns the record it replaced, or nothing for a new address. Both containers change together
// here: a set iterator stays valid while other nodes come and go, so the map can hold it until
// that record itself moves.
std::optional<MetaAddr> AddressBook::insert_ordered(MetaAddr record) {
  record.addr = canonicalize_socket_addr(record.addr);
  const PeerSocketAddr key = record.addr;
  const auto it = by_address_.find(key);
  if (it == by_address_.end()) {
    by_address_.emplace(key, entries_.insert(std::move(record)).first);
    return std::nullopt;
  }
  // Reuse the old entry's node: the record moves to its new position without a fresh allocation.
  auto node = entries_.extract(it->second);
  // The value may be swapped because the node is out of the set; changing it in place would break
  // the sort order.
  std::optional<MetaAddr> old = std::exchange(node.value(), std::move(record));
  // Extracting the node invalidated the iterator held by the map, so the map takes the new
  // position.
  it->second = entries_.insert(std::move(node)).position;
  return old;
}

// Banning a group that is already listed restarts its time. The steps run as copy, expire, insert,
// trim: copying first keeps the expiry scan from altering a map that snapshot holders read, and
// trimming last brings the size back to BANNED_IP_LIMIT.
void AddressBook::ban_ip(const IpAddr& ip) {
  const Instant now = clock_->now();
  // Snapshots handed out keep the old map.
  if (banned_ips_handed_out_) {
    banned_ips_ = std::make_shared<BannedIps>(*banned_ips_);
    banned_ips_handed_out_ = false;
  }
  BannedIps& bans = *banned_ips_;
  // The scan for expired bans is skipped while even the oldest known ban time is younger than a day.
  // `oldest_ban_` is a lower bound: replacing a ban only makes the real oldest time later.
  if (oldest_ban_ && since(*oldest_ban_, now) >= BAN_DURATION) {
    std::erase_if(bans, [&](const auto& e) { return since(e.second, now) >= BAN_DURATION; });
    oldest_ban_.reset();
    for (const auto& e : bans)
      if (!oldest_ban_ || e.second < *oldest_ban_) oldest_ban_ = e.second;
  }
  bans.insert_or_assign(address_group(ip), now);
  if (!oldest_ban_ || now < *oldest_ban_) oldest_ban_ = now;
  // One insertion adds at most one group, so normally a single pass finds the oldest ban by linear
  // scan and drops it. With a limit of 3 and bans set at 10, 20, 30 and 40, the ban from 10 goes
  // and the bound becomes 20.
  while (bans.size() > BANNED_IP_LIMIT) {
    auto oldest = bans.begin();
    for (auto it = bans.begin(); it != bans.end(); ++it)
      if (it->second < oldest->second) oldest = it;
    bans.erase(oldest);
    oldest_ban_.reset();
    for (const auto& e : bans)
      if (!oldest_ban_ || e.second < *oldest_ban_) oldest_ban_ = e.second;
  }
}

// A group without an entry takes any responded record. An existing entry gives way to a strictly
// later response: with 100 stored, 101 replaces it and 100 does not.
bool AddressBook::should_update_most_recent_by_ip(const MetaAddr& updated) const {
  if (!most_recent_by_ip_) return false;
  const auto it = most_recent_by_ip_->find(address_group(IpAddr::of(updated.addr)));
  if (it == most_recent_by_ip_->end()) return updated.last_connection_state == PeerAddrState::Responded;
  return updated.last_connection_state == PeerAddrState::Responded && updated.last_response &&
         (!it->second.last_response || *updated.last_response > *it->second.last_response);
}

// True when the group's entry names exactly this address and port. Another port on the same IP may
// own the entry, and then it has to stay.
bool AddressBook::should_remove_most_recent_by_ip(const PeerSocketAddr& addr) const {
  if (!most_recent_by_ip_) return false;
  const auto it = most_recent_by_ip_->find(address_group(IpAddr::of(addr)));
  if (it == most_recent_by_ip_->end()) return false;
  return it->second.addr == addr;
}

// Returns the stored record, or nothing when the change was dropped or led to removals. A
// self-connection or a ban can shrink the book and still return nothing, so callers compare the
// size as well as the result before publishing metrics. Publishing is left to them, which lets a
// batch do it once.
std::optional<MetaAddr> AddressBook::update(const MetaAddrChange& change) {
  const PeerSocketAddr& addr = change.addr();
  const Instant now = clock_->now();

  if (!self_connections_.index.empty())
    if (const auto it = self_connections_.index.find(addr);
        it != self_connections_.index.end() && since(it->second->second, now) >= SELF_CONNECTION_MEMORY)
      self_connections_.erase(addr);

  if (change.is<change::UpdateSelfConnection>()) {
    // Erasing before appending moves a known address to the back, so the list stays ordered oldest
    // first and the front is the one to drop over the limit.
    self_connections_.erase(addr);
    self_connections_.order.emplace_back(addr, now);
    self_connections_.index.emplace(addr, std::prev(self_connections_.order.end()));
    if (self_connections_.size() > address_limit_) self_connections_.erase(self_connections_.order.front().first);
    remove(addr);
    if (should_remove_most_recent_by_ip(addr)) {
      if (!most_recent_by_ip_) platform::panic("should be some when should_remove_most_recent_by_ip is true");
      most_recent_by_ip_->erase(address_group(IpAddr::of(addr)));
    }
    return std::nullopt;
  }

  const bool self_connection = !self_connections_.index.empty() && self_connections_.contains(addr);
  // Misbehaviour passes this filter so that a self-connected address can still be banned; without
  // a ban its record is dropped further down.
  if (self_connection && !change.is<change::UpdateMisbehavior>()) return std::nullopt;
  if (ip_is_banned(*banned_ips_, IpAddr::of(addr), now)) return std::nullopt;

  const std::optional<MetaAddr> previous = get(addr);
  const Instant apply_now = clock_->now();
  const DateTime wall_now = clock_->wall_now();
  // Works from a copy of the earlier record, so a return between here and insert_ordered leaves
  // the stored one as it was, apart from the ban branch, which deletes it.
  std::optional<MetaAddr> updated = apply_change(change, previous, apply_now, wall_now);
  if (!updated) return std::nullopt;

  std::uint32_t score = 0;
  std::string_view reason;
  if (const auto* m = change.get_if<change::UpdateMisbehavior>()) {
    score = m->score_increment;
    reason = m->reason;
  }
  if (score != 0 && score != MAX_PEER_MISBEHAVIOR_SCORE)
    platform::log::warn(kAddressBookTarget,
                        "programming error: misbehavior score is not 0 or MAX_PEER_MISBEHAVIOR_SCORE, scores are "
                        "not accumulated, so a score below the threshold is dropped",
                        {{"change", change.debug()}, {"score", score}, {"expected", MAX_PEER_MISBEHAVIOR_SCORE}});

  // A full score bans the group and removes each entry in it, whatever its port or IPv6 host part.
  // That needs a walk over the whole set, since the set is sorted by connection state first and
  // not by address.
  if (score >= MAX_PEER_MISBEHAVIOR_SCORE) {
    const IpAddr group = address_group(IpAddr::of(updated->addr));
    ban_ip(group);
    if (most_recent_by_ip_) most_recent_by_ip_->erase(group);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (address_group(IpAddr::of(it->addr)) == group) {
        // The map entry goes first because its key is read from the set entry that the next line
        // destroys.
        by_address_.erase(it->addr);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    std::size_t recent = 0;
    for (const MetaAddr& m : entries_) recent += is_recently_live(m, wall_now) ? 1 : 0;
    platform::log::warn(kAddressBookTarget, "banned ip and removed banned peer addresses from address book",
                        {{"updated", updated->debug()},
                         {"score", score},
                         {"reason", reason},
                         {"total_peers", entries_.size()},
                         {"recent_peers", recent}});
    return std::nullopt;
  }

  if (self_connection) return std::nullopt;
  if (check_outbound_addr(updated->addr, network_)) return std::nullopt;
  // A gossiped peer that states its services without NODE_NETWORK is skipped, while one with
  // unknown services is kept.
  if (updated->last_connection_state == PeerAddrState::NeverAttemptedGossiped && updated->services &&
      !updated->services->contains(PeerServices::NODE_NETWORK))
    return std::nullopt;

  if (should_update_most_recent_by_ip(*updated)) {
    if (!most_recent_by_ip_) platform::panic("should be some when should_update_most_recent_by_ip is true");
    most_recent_by_ip_->insert_or_assign(address_group(IpAddr::of(updated->addr)), *updated);
  }
  insert_ordered(*updated);

  // Eviction takes the end of the reconnection order, where pending attempts and then failures
  // sit, so responded peers are the last to go.
  while (entries_.size() > address_limit_) {
    if (entries_.empty()) platform::panic("just checked there is at least one peer");
    const PeerSocketAddr last = std::prev(entries_.end())->addr;
    remove(last);
    if (should_remove_most_recent_by_ip(last)) {
      if (!most_recent_by_ip_) platform::panic("should be some when should_remove_most_recent_by_ip is true");
      most_recent_by_ip_->erase(address_group(IpAddr::of(last)));
    }
  }
  return updated;
}

void AddressBook::publish_metrics(Instant now, DateTime wall_now) {
  AddressMetrics m;
  for (const MetaAddr& r : entries_) {
    switch (r.last_connection_state) {
      case PeerAddrState::Responded: ++m.responded; break;
      case PeerAddrState::NeverAttemptedGossiped: ++m.never_attempted_gossiped; break;
      case PeerAddrState::Failed: ++m.failed; break;
      case PeerAddrState::AttemptPending: ++m.attempt_pending; break;
    }
    if (is_recently_live(r, wall_now)) ++m.recently_live;
  }
  // Guards the subtraction below: 5 responded with 3 live gives 2 that stopped responding, while 3
  // with 5 would give no valid count.
  if (m.recently_live > m.responded) platform::panic("all recently live peers must have responded");
  m.recently_stopped_responding = m.responded - m.recently_live;
  m.num_addresses = entries_.size();
  m.address_limit = address_limit_;
  metrics_sender_.send(m);

  const platform::metrics::Label label{"network", network_label_};
  platform::metrics::set_gauge("candidate_set.responded", {label}, static_cast<double>(m.responded));
  platform::metrics::set_gauge("candidate_set.gossiped", {label}, static_cast<double>(m.never_attempted_gossiped));
  platform::metrics::set_gauge("candidate_set.failed", {label}, static_cast<double>(m.failed));
  platform::metrics::set_gauge("candidate_set.pending", {label}, static_cast<double>(m.attempt_pending));
  platform::metrics::set_gauge("candidate_set.recently_live", {label}, static_cast<double>(m.recently_live));
  platform::metrics::set_gauge("candidate_set.disconnected", {label},
                               static_cast<double>(m.recently_stopped_responding));

  // The messages are for a book without a responded peer. The first such call just starts the
  // timer, so a message appears one METRICS_LOG_INTERVAL later at the earliest, and then at most
  // once per interval.
  if (m.responded != 0) return;
  if (!last_metrics_log_) {
    last_metrics_log_ = now;
    return;
  }
  if (since(*last_metrics_log_, now) < METRICS_LOG_INTERVAL) return;
  last_metrics_log_ = now;
  if (m.attempt_pending + m.never_attempted_gossiped == 0)
    platform::log::warn(kAddressBookTarget, "all peer addresses have failed. Hint: check your network connection",
                        {{"address_metrics", m.debug()}});
  else
    platform::log::info(kAddressBookTarget, "no active peer connections: trying gossiped addresses",
                        {{"address_metrics", m.debug()}});
}

void AddressBook::apply_changes(std::span<const MetaAddrChange> changes) {
  const std::size_t before = entries_.size();
  bool stored = false;
  // The |= runs update for each change even after one was stored, where a short-circuiting ||
  // would skip the rest. The size check that follows catches changes that removed entries without
  // storing a record, such as a ban.
  for (const MetaAddrChange& c : changes) stored |= update(c).has_value();
  if (!stored && entries_.size() == before) return;
  publish_metrics(clock_->now(), clock_->wall_now());
}

bool AddressBook::add_peer_addr(const PeerSocketAddr& addr) {
  if (get(addr)) return false;
  const std::size_t before = entries_.size();
  const auto stored = update(change::NewInitial{canonicalize_socket_addr(addr)});
  if (!stored && entries_.size() == before) return false;
  publish_metrics(clock_->now(), clock_->wall_now());
  return stored.has_value();
}

std::vector<MetaAddr> AddressBook::recently_live_peers(DateTime wall_now) const {
  std::vector<MetaAddr> out;
  for (const MetaAddr& m : entries_)
    if (is_recently_live(m, wall_now)) out.push_back(m);
  return out;
}

std::vector<MetaAddr> AddressBook::cacheable_peers(DateTime wall_now) const {
  std::vector<MetaAddr> out;
  for (const MetaAddr& m : entries_)
    if (is_recently_seen(m, wall_now)) out.push_back(m);
  return out;
}

// Filters the records, rounds their times, shuffles them, then keeps about half. Shuffling before
// the cut makes the kept part a random sample; cutting first would give away the front of the
// reconnection order.
std::vector<MetaAddr> AddressBook::get_addr_response() const {
  const DateTime wall_now = clock_->wall_now();
  const DateTime32 now32 = datetime32_or_panic(wall_now);

  MetaAddr local;
  local.addr = local_listener_addr_;
  local.services = PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK);
  local.untrusted_last_seen = now32;

  std::vector<MetaAddr> out;
  auto consider = [&](const MetaAddr& m) {
    if (!m.services || !m.services->contains(PeerServices::NODE_NETWORK)) return;
    if (check_outbound_addr(m.addr, network_)) return;
    if (m.is_inbound) return;
    const auto seen = last_seen(m);
    if (!seen) return;
    // Rounding down blurs the exact time of contact: with a step of 100 seconds, 1234 would become
    // 1200. The age limit is tested on the rounded value, so a peer may drop out up to one step
    // early.
    const DateTime32 rounded(seen->timestamp() - seen->timestamp() % TIMESTAMP_TRUNCATION_SECONDS);
    if (rounded.saturating_elapsed(wall_now) > GOSSIP_ACTIVITY_WINDOW_SECONDS) return;
    out.push_back(gossiped_record(m.addr, *m.services, rounded));
  };
  // The listener's record replaces a stored record of the same address; the order is shuffled anyway.
  for (const MetaAddr& m : entries_)
    if (!(m.addr == local.addr)) consider(m);
  consider(local);

  if (out.size() >= 2) {
    thread_local std::mt19937_64 rng{platform::os_random_u64()};
    std::shuffle(out.begin(), out.end(), rng);
  }
  // Rounds the half up, so 5 records give 3, 1 gives 1 and 0 gives 0, before the cap applies.
  out.resize(std::min((out.size() + 1) / 2, GET_ADDR_RESPONSE_LIMIT));
  return out;
}

// Holds back a group whose recorded response is less than SAME_IP_RECONNECT_DELAY_SECONDS old.
// Without the per-IP map or a response time, nothing is held back.
bool AddressBook::ip_ready_for_attempt(const IpAddr& ip, DateTime wall_now) const {
  if (!most_recent_by_ip_ || most_recent_by_ip_->empty()) return true;
  const auto it = most_recent_by_ip_->find(address_group(ip));
  if (it == most_recent_by_ip_->end() || !it->second.last_response) return true;
  return it->second.last_response->saturating_elapsed(wall_now) >= SAME_IP_RECONNECT_DELAY_SECONDS;
}

// Visits usable peers in reconnection order and stops as soon as the callback returns false, which
// is then its own result too. The callback must not change the book, since the loop holds an
// iterator into the set.
template <class F>
bool AddressBook::for_each_candidate(Instant now, DateTime wall_now, F&& f) const {
  for (const MetaAddr& m : entries_) {
    if (m.is_inbound) continue;
    const IpAddr ip = IpAddr::of(m.addr);
    if (ip_is_banned(*banned_ips_, ip, now)) continue;
    if (!ready_for_connection_attempt(m, now, wall_now, network_)) continue;
    if (!ip_ready_for_attempt(ip, wall_now)) continue;
    if (!f(m)) return false;
  }
  return true;
}

std::vector<MetaAddr> AddressBook::reconnect_candidates(Instant now, DateTime wall_now) const {
  std::vector<MetaAddr> out;
  for_each_candidate(now, wall_now, [&](const MetaAddr& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

// Stops at the first hit, which the set order makes the preferred peer. The result is a copy, so
// it stays valid when update later moves the stored record.
std::optional<MetaAddr> AddressBook::first_reconnect_candidate(Instant now, DateTime wall_now) const {
  std::optional<MetaAddr> out;
  for_each_candidate(now, wall_now, [&](const MetaAddr& m) {
    out = m;
    return false;
  });
  return out;
}

std::size_t AddressBook::reconnect_candidate_count(Instant now, DateTime wall_now) const {
  std::size_t n = 0;
  for_each_candidate(now, wall_now, [&](const MetaAddr&) {
    ++n;
    return true;
  });
  return n;
}

SharedAddressBook::SharedAddressBook(std::unique_ptr<AddressBook> book) : state_(std::make_shared<State>()) {
  state_->book = std::move(book);
}

void SharedAddressBook::platform_panic(std::string_view message) { platform::panic(message); }

namespace {
constexpr std::string_view kSharedPoisoned = "panic in a previous thread that was holding the mutex";
}

std::vector<MetaAddr> SharedAddressBook::recently_live_peers(DateTime wall_now) const {
  return with([&](AddressBook& b) { return b.recently_live_peers(wall_now); }, kSharedPoisoned);
}

bool SharedAddressBook::add_peer_addr(const PeerSocketAddr& addr) const {
  return with([&](AddressBook& b) { return b.add_peer_addr(addr); }, kSharedPoisoned);
}

// The score is all or nothing: the maximum for a banned group and 0 for the rest, since lower
// scores are not accumulated.
std::uint32_t SharedAddressBook::ban_score(const PeerSocketAddr& addr) const {
  return with(
      [&](AddressBook& b) {
        return ip_is_banned(*b.banned_ips(), IpAddr::of(addr), b.clock().now()) ? MAX_PEER_MISBEHAVIOR_SCORE : 0u;
      },
      kSharedPoisoned);
}

}  // namespace norla_network
