/*
 * Keeps the record of a peer address and decides how it changes over time. Events arrive as
 * MetaAddrChange values; apply_change compares each with the previous record by time and by
 * connection progress, then drops it, builds a first record through new_record, or merges it field
 * by field from its Contribution. The remaining functions read records: whether a peer may be
 * dialled, whether it was seen or live recently, and how it turns into a gossip change. Current
 * times are passed in, so nothing here reads a clock.
 */
#include "norla_network/meta_addr.hpp"

#include "norla_network/address_checks.hpp"
#include "platform/panic.hpp"
#include "overload.hpp"

namespace norla_network {

using norla_chain::DateTime;
using norla_chain::DateTime32;

namespace {

// Saturating b - a.
Duration since(Instant a, Instant b) { return b > a ? b - a : Duration::zero(); }

// Orders states by how far a connection got, independently of the enum's own order. apply_change
// uses it to decide whether a change that comes at almost the same time as the last one may still
// pass.
int progress_rank(PeerAddrState s) {
  switch (s) {
    case PeerAddrState::NeverAttemptedGossiped: return 0;
    case PeerAddrState::AttemptPending: return 1;
    case PeerAddrState::Responded: return 2;
    case PeerAddrState::Failed: return 3;
  }
  return 0;
}

template <class T>
std::string opt_debug(const std::optional<T>& v, auto&& f) {
  return v ? "Some(" + f(*v) + ")" : std::string("None");
}

std::string instant_debug(Instant t) {
  return "Instant(" + std::to_string(t.time_since_epoch().count()) + "ns)";
}

// What a change contributes to each field of a record.
struct Contribution {
  // An empty field means the change says nothing about it; where apply_change joins fields with
  // either(), the old value then survives.
  std::optional<PeerServices> services;
  std::optional<DateTime32> untrusted_last_seen;
  std::optional<DateTime32> last_response;
  std::optional<Duration> rtt;
  std::optional<Instant> ping_sent_at;
  std::optional<Instant> last_attempt;
  std::optional<Instant> last_failure;
  std::optional<bool> is_inbound;
  std::optional<std::string> user_agent;
  std::optional<std::uint32_t> negotiated_version;
};

// Attempts and failures are stamped with now, responses with local_now, while a ping's send time
// and a gossiped last-seen time come from the change itself. NewInitial and UpdateSelfConnection
// contribute nothing.
Contribution contribution(const MetaAddrChange& c, Instant now, DateTime32 local_now) {
  Contribution k;
  std::visit(Overload{
                 [](const change::NewInitial&) {},
                 [&](const change::NewGossiped& g) {
                   k.services = g.untrusted_services;
                   k.untrusted_last_seen = g.untrusted_last_seen;
                 },
                 [&](const change::NewLocal&) {
                   k.services = PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK);
                   k.untrusted_last_seen = local_now;
                 },
                 [&](const change::UpdateAttempt&) { k.last_attempt = now; },
                 [&](const change::UpdateConnected& u) {
                   k.services = u.services;
                   k.last_response = local_now;
                   k.is_inbound = u.is_inbound;
                   k.user_agent = u.user_agent;
                   k.negotiated_version = u.negotiated_version;
                 },
                 [&](const change::UpdatePingSent& u) { k.ping_sent_at = u.ping_sent_at; },
                 [&](const change::UpdateResponded& u) {
                   k.last_response = local_now;
                   k.rtt = u.rtt;
                 },
                 [&](const change::UpdateFailed& u) {
                   k.services = u.services;
                   k.last_failure = now;
                 },
                 [](const change::UpdateSelfConnection&) {},
                 [&](const change::UpdateMisbehavior&) { k.last_failure = now; },
             },
             c.variant());
  return k;
}

template <class T>
std::optional<T> either(std::optional<T> a, const std::optional<T>& b) {
  // The first argument wins, so the order at the call decides whether the old or the new value is
  // kept.
  return a ? std::move(a) : b;
}
}  // namespace

const char* peer_addr_state_name(PeerAddrState s) {
  switch (s) {
    case PeerAddrState::Responded: return "Responded";
    case PeerAddrState::NeverAttemptedGossiped: return "NeverAttemptedGossiped";
    case PeerAddrState::Failed: return "Failed";
    case PeerAddrState::AttemptPending: return "AttemptPending";
  }
  return "?";
}

const char* peer_addr_state_display(PeerAddrState s) {
  switch (s) {
    case PeerAddrState::Responded: return "connected";
    case PeerAddrState::NeverAttemptedGossiped: return "never_connected";
    case PeerAddrState::Failed: return "failed";
    case PeerAddrState::AttemptPending: return "connecting";
  }
  return "?";
}

std::string MetaAddr::debug() const {
  auto dt = [](DateTime32 t) { return t.debug(); };
  auto dur = [](Duration d) { return std::to_string(d.count()) + "ns"; };
  auto svc = [](PeerServices s) { return s.debug(); };
  return "MetaAddr { addr: " + redacted_addr(addr) + ", services: " + opt_debug(services, svc) +
         ", untrusted_last_seen: " + opt_debug(untrusted_last_seen, dt) +
         ", last_response: " + opt_debug(last_response, dt) + ", rtt: " + opt_debug(rtt, dur) +
         ", ping_sent_at: " + opt_debug(ping_sent_at, instant_debug) +
         ", last_attempt: " + opt_debug(last_attempt, instant_debug) +
         ", last_failure: " + opt_debug(last_failure, instant_debug) +
         ", last_connection_state: " + peer_addr_state_name(last_connection_state) +
         ", is_inbound: " + (is_inbound ? "true" : "false") +
         ", user_agent: " + opt_debug(user_agent, [](const std::string& s) { return "\"" + s + "\""; }) +
         ", negotiated_version: " + opt_debug(negotiated_version, [](std::uint32_t v) { return std::to_string(v); }) +
         " }";
}

// The reference points into this change, so it must not outlive it.
const PeerSocketAddr& MetaAddrChange::addr() const {
  return std::visit([](const auto& c) -> const PeerSocketAddr& { return c.addr; }, v_);
}

// Switches on the position in the variant, so reordering or inserting alternatives shifts these
// states without a compile error.
PeerAddrState MetaAddrChange::state() const {
  switch (v_.index()) {
    case 0:
    case 1:
    case 2: return PeerAddrState::NeverAttemptedGossiped;
    case 3: return PeerAddrState::AttemptPending;
    case 7:
    case 8: return PeerAddrState::Failed;
    default: return PeerAddrState::Responded;
  }
}

// An UpdateMisbehavior with a score of zero does not count, and so gets no exemption from the
// ordering rules in apply_change.
bool MetaAddrChange::is_misbehavior() const noexcept {
  const auto* m = std::get_if<change::UpdateMisbehavior>(&v_);
  return m != nullptr && m->score_increment != 0;
}

std::string MetaAddrChange::debug() const {
  const std::string a = "addr: " + redacted_addr(addr());
  return std::visit(
      Overload{
          [&](const change::NewInitial&) { return "NewInitial { " + a + " }"; },
          [&](const change::NewGossiped& g) {
            return "NewGossiped { " + a + ", untrusted_services: " + g.untrusted_services.debug() +
                   ", untrusted_last_seen: " + g.untrusted_last_seen.debug() + " }";
          },
          [&](const change::NewLocal&) { return "NewLocal { " + a + " }"; },
          [&](const change::UpdateAttempt&) { return "UpdateAttempt { " + a + " }"; },
          [&](const change::UpdateConnected& u) {
            return "UpdateConnected { " + a + ", services: " + u.services.debug() +
                   ", is_inbound: " + (u.is_inbound ? "true" : "false") + ", user_agent: \"" + u.user_agent +
                   "\", negotiated_version: " + std::to_string(u.negotiated_version) + " }";
          },
          [&](const change::UpdatePingSent& u) {
            return "UpdatePingSent { " + a + ", ping_sent_at: " + instant_debug(u.ping_sent_at) + " }";
          },
          [&](const change::UpdateResponded& u) {
            return "UpdateResponded { " + a + ", rtt: " +
                   opt_debug(u.rtt, [](Duration d) { return std::to_string(d.count()) + "ns"; }) + " }";
          },
          [&](const change::UpdateFailed& u) {
            return "UpdateFailed { " + a + ", services: " +
                   opt_debug(u.services, [](PeerServices s) { return s.debug(); }) + " }";
          },
          [&](const change::UpdateSelfConnection&) { return "UpdateSelfConnection { " + a + " }"; },
          [&](const change::UpdateMisbehavior& u) {
            return "UpdateMisbehavior { " + a + ", score_increment: " + std::to_string(u.score_increment) +
                   ", reason: \"" + u.reason + "\" }";
          },
      },
      v_);
}

DateTime32 datetime32_or_panic(DateTime t) {
  const auto v = DateTime32::from_datetime(t);
  if (!v) platform::panic("will succeed until 2038");
  return *v;
}

// Used when there is no earlier record, so nothing is merged: fields the change does not supply
// stay empty, and is_inbound falls back to false.
MetaAddr new_record(const MetaAddrChange& change, Instant now, DateTime32 local_now) {
  Contribution k = contribution(change, now, local_now);
  MetaAddr m;
  m.addr = change.addr();
  m.services = k.services;
  m.untrusted_last_seen = k.untrusted_last_seen;
  m.last_response = k.last_response;
  m.rtt = k.rtt;
  m.ping_sent_at = k.ping_sent_at;
  m.last_attempt = k.last_attempt;
  m.last_failure = k.last_failure;
  m.last_connection_state = change.state();
  m.is_inbound = k.is_inbound.value_or(false);
  m.user_agent = std::move(k.user_agent);
  m.negotiated_version = k.negotiated_version;
  return m;
}

// Returns the updated record, or nothing when the change is to be dropped. With a previous record,
// both must have the same address, and the timing tests decide between dropping the change,
// filling gaps in a never-attempted record and a full merge.
std::optional<MetaAddr> apply_change(const MetaAddrChange& change, const std::optional<MetaAddr>& previous,
                                     Instant now, DateTime wall_now) {
  // Comes before the test for a previous record, so a self-connection never creates one.
  if (change.is<change::UpdateSelfConnection>()) return std::nullopt;
  const DateTime32 local_now = datetime32_or_panic(wall_now);
  if (!previous) return new_record(change, now, local_now);
  const MetaAddr& prev = *previous;
  if (!(prev.addr == change.addr())) platform::panic("unexpected addr mismatch");

  std::optional<Instant> prev_instant = prev.last_attempt;
  // Picks the later of the last attempt and the last failure as the time to compare with now.
  if (prev.last_failure && (!prev_instant || *prev.last_failure > *prev_instant)) prev_instant = prev.last_failure;

  bool concurrent = false;
  // since() stops at zero, so at least one of the two distances is zero and the pair together
  // tests the gap in either direction.
  if (prev_instant && since(now, *prev_instant) < SIMULTANEOUS_CHANGE_WINDOW &&
      since(*prev_instant, now) < SIMULTANEOUS_CHANGE_WINDOW)
    concurrent = true;
  if (prev.last_response) {
    const std::uint32_t a = prev.last_response->timestamp(), b = local_now.timestamp();
    // Larger minus smaller, because the values are unsigned: 100 and 103 give 3, whereas 100 - 103
    // would wrap to 4294967293.
    const std::uint32_t d = a > b ? a - b : b - a;
    if (d < SIMULTANEOUS_CHANGE_WINDOW.count()) concurrent = true;
  }
  const bool out_of_order =
      (prev_instant && *prev_instant > now) || (prev.last_response && *prev.last_response > local_now);
  // A previous time slightly ahead of now, by less than the window, can still count as in order;
  // being concurrent on either clock is enough.
  const bool in_order = !out_of_order || concurrent;
  const bool more_progress = progress_rank(change.state()) > progress_rank(prev.last_connection_state);
  const bool misbehavior = change.is_misbehavior();

  bool keep_form = false;
  // The one accepted case here leaves keep_form false and so runs the full merge. As NewInitial
  // contributes nothing, the old services and attempt times stay, and just the state, rtt and
  // ping_sent_at are reset.
  if (change.is_never_attempted() && prev.last_connection_state != PeerAddrState::NeverAttemptedGossiped) {
    // Only a configured address may bring a failed peer back into the never-attempted pool.
    if (!(change.is<change::NewInitial>() && prev.last_connection_state == PeerAddrState::Failed && in_order))
      return std::nullopt;
  } else if (!in_order) {
    // A scored misbehavior goes through even when it arrives out of order.
    if (!misbehavior) return std::nullopt;
  } else if (concurrent && !more_progress && !misbehavior) {
    // Within the window a change must rank higher to be taken: Responded (2) may follow
    // AttemptPending (1), but a second Responded is dropped.
    return std::nullopt;
  } else {
    keep_form = change.is_never_attempted();
  }

  Contribution k = contribution(change, now, local_now);
  MetaAddr m = prev;
  m.addr = change.addr();
  if (keep_form) {
    // Here the old values win, so later gossip fills gaps but does not overwrite the services or
    // last-seen time a record already has.
    m.services = either(prev.services, k.services);
    m.untrusted_last_seen = either(prev.untrusted_last_seen, k.untrusted_last_seen);
    m.last_connection_state = PeerAddrState::NeverAttemptedGossiped;
    return m;
  }
  // In the full merge new values win and old ones fill the gaps; untrusted_last_seen stays as
  // copied from prev.
  m.services = either(k.services, prev.services);
  m.last_response = either(k.last_response, prev.last_response);
  m.last_attempt = either(k.last_attempt, prev.last_attempt);
  m.last_failure = either(k.last_failure, prev.last_failure);
  m.user_agent = either(std::move(k.user_agent), prev.user_agent);
  m.negotiated_version = either(k.negotiated_version, prev.negotiated_version);
  // These two are replaced even by empty values, so they describe the latest change:
  // UpdatePingSent sets ping_sent_at and clears rtt, and UpdateResponded clears ping_sent_at.
  m.rtt = k.rtt;
  m.ping_sent_at = k.ping_sent_at;
  // Once inbound, a record stays inbound through later merges.
  m.is_inbound = prev.is_inbound || k.is_inbound.value_or(false);
  m.last_connection_state = change.state();
  return m;
}

std::optional<DateTime32> last_seen(const MetaAddr& m) {
  return m.last_response ? m.last_response : m.untrusted_last_seen;
}

bool has_recent_activity(const MetaAddr& m, Instant now, DateTime wall_now) {
  // A response exactly 120 seconds old no longer counts, while the two windows below include their
  // limit.
  if (m.last_response && m.last_response->saturating_elapsed(wall_now) < 120) return true;
  if (m.last_attempt && since(*m.last_attempt, now) <= RECENT_ACTIVITY_WINDOW) return true;
  if (m.last_failure && since(*m.last_failure, now) <= RECENT_ACTIVITY_WINDOW) return true;
  return false;
}

// Returns false on the first obstacle: services known to lack NODE_NETWORK, an address
// check_outbound_addr objects to, or recent activity. Unknown services are no obstacle.
bool ready_for_connection_attempt(const MetaAddr& m, Instant now, DateTime wall_now,
                                  const norla_chain::parameters::Network& network) {
  if (m.services && !m.services->contains(PeerServices::NODE_NETWORK)) return false;
  if (check_outbound_addr(m.addr, network)) return false;
  if (has_recent_activity(m, now, wall_now)) return false;
  if (m.last_connection_state != PeerAddrState::Failed) return true;
  // A failed peer also needs a last-seen time within the limit; with none at all it is not ready.
  const auto seen = last_seen(m);
  return seen && seen->saturating_elapsed(wall_now) <= FAILED_PEER_RECENCY_SECONDS;
}

MetaAddr gossiped_record(const PeerSocketAddr& addr, PeerServices services, DateTime32 last_seen) {
  MetaAddr m;
  m.addr = canonicalize_socket_addr(addr);
  m.services = services;
  m.untrusted_last_seen = last_seen;
  m.last_connection_state = PeerAddrState::NeverAttemptedGossiped;
  return m;
}

// Missing services just yield nothing, but a record with services and no untrusted_last_seen
// breaks a precondition and panics; last_response is not used as a substitute.
std::optional<MetaAddrChange> to_gossiped_change(MetaAddr m) {
  if (!m.services) return std::nullopt;
  if (!m.untrusted_last_seen) platform::panic("unexpected missing last seen");
  return MetaAddrChange(change::NewGossiped{canonicalize_socket_addr(m.addr), *m.services, *m.untrusted_last_seen});
}

// Inbound peers are excluded at once. For others a response time takes precedence over the
// gossiped one, even when it is older, and an age equal to the limit still counts.
bool is_recently_seen(const MetaAddr& a, norla_chain::DateTime now) {
  if (a.is_inbound) return false;
  const auto& seen = a.last_response ? a.last_response : a.untrusted_last_seen;
  if (!seen) return false;
  return seen->saturating_elapsed(now) <= RECENTLY_SEEN_SECONDS;
}

// Stricter than is_recently_seen on time: the state must be Responded, gossiped times do not
// count, and an age equal to the window is too old. Inbound peers, however, are admitted.
bool is_recently_live(const MetaAddr& a, norla_chain::DateTime now) {
  if (a.last_connection_state != PeerAddrState::Responded) return false;
  if (!a.last_response) return false;
  return a.last_response->saturating_elapsed(now) < RECENTLY_LIVE_WINDOW;
}

std::vector<MetaAddr> recently_seen(std::span<const MetaAddr> addrs, norla_chain::DateTime now) {
  std::vector<MetaAddr> out;
  for (const MetaAddr& a : addrs)
    if (is_recently_seen(a, now)) out.push_back(a);
  return out;
}

std::vector<MetaAddr> recently_live(std::span<const MetaAddr> addrs, norla_chain::DateTime now) {
  std::vector<MetaAddr> out;
  for (const MetaAddr& a : addrs)
    if (is_recently_live(a, now)) out.push_back(a);
  return out;
}

}  // namespace norla_network
