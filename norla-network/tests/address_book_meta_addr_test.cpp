// Address records: how changes create and merge records, the time rules that refuse late or concurrent
// changes, readiness for a new connection, and the redacted text form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "address_book_fixture.hpp"
#include "norla_network/meta_addr.hpp"
#include "platform/panic.hpp"

namespace norla_network {
namespace {

using namespace addrbook_test;

const Instant kT0 = Instant(std::chrono::hours(1000));
const DateTime kW0 = norla_chain::datetime_from_unix(kWallStart);

// One offset drives both clocks, so monotonic and wall time never disagree within a sequence.
// Offsets may go backwards from one step to the next, which is how late changes are modelled.
struct Step {
  MetaAddrChange change;
  std::chrono::nanoseconds at;  // from kT0 on both clocks
};

// Applies each step to the result of the previous one (a refused step keeps the previous record).
struct Outcome {
  // The two fields differ after a refusal: record keeps the last accepted state, while last is
  // empty.
  std::optional<MetaAddr> record;
  std::optional<MetaAddr> last;  // result of the last step
};
Outcome run(const std::vector<Step>& steps) {
  Outcome r;
  for (const Step& s : steps) {
    r.last = apply_change(s.change, r.record, kT0 + s.at, kW0 + s.at);
    if (r.last) r.record = r.last;
  }
  return r;
}

// Shared by all steps of the table, because a change may only be applied to a record with the same
// address; a mismatch panics.
const PeerSocketAddr A = v4(192, 0, 2, 1);

// Each row plays a sequence of changes and looks at the outcome of the last one only. Earlier
// steps set up the record, so a row fails in a confusing way if one of them is refused
// unexpectedly.
TEST(AddressBookMetaAddr, ChangeRulesTable) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool applied;  // whether the last step produced a record
    // Null in the rows whose last step is refused, as there is no record to look at.
    std::function<void(const MetaAddr&)> check;
  };
  const std::uint32_t w0 = static_cast<std::uint32_t>(kWallStart);
  // Changes close together in time count as concurrent, and then the one with more progress wins.
  // An attempt 3 s after a failure is refused and one 6 s after is accepted, so the window ends
  // between the two. A failure 1 s after connecting applies because it is further along, while a
  // response 1 s after a failure does not. NewInitial is exempt from the progress rule but not
  // from the order rule: it applies 2 s after a failure, but not 10 s before one.
  const std::vector<Case> cases = {
      {"gossip over responded is ignored", {{connected(A), 0s}, {gossiped(A, w0), 60s}}, false, nullptr},
      {"gossip over pending is ignored", {{change::UpdateAttempt{A}, 0s}, {gossiped(A, w0), 60s}}, false, nullptr},
      {"gossip over failed is ignored", {{change::UpdateFailed{A, {}}, 0s}, {gossiped(A, w0), 60s}}, false, nullptr},
      {"gossip keeps earlier gossip values",
       {{gossiped(A, w0 - 100), 0s},
        {gossiped(A, w0 - 5, PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK | PeerServices::NODE_PRUNED)),
         10s}},
       true,
       [&](const MetaAddr& m) {
         // The first gossip wins: neither the newer time nor the extra NODE_PRUNED bit of the
         // second one is merged.
         EXPECT_EQ(m.untrusted_last_seen, DateTime32(w0 - 100));
         EXPECT_EQ(m.services, network_services());
       }},
      {"gossip fills a bare initial record",
       {{change::NewInitial{A}, 0s}, {gossiped(A, w0 - 7), 10s}},
       true,
       [&](const MetaAddr& m) {
         // The initial record has no services or last-seen time, so here gossip has gaps to fill.
         EXPECT_EQ(m.untrusted_last_seen, DateTime32(w0 - 7));
         EXPECT_EQ(m.services, network_services());
         EXPECT_EQ(m.last_connection_state, PeerAddrState::NeverAttemptedGossiped);
       }},
      {"initial after failure 10 s ago resets the state, keeps times",
       {{change::UpdateAttempt{A}, 0s}, {change::UpdateFailed{A, {}}, 1s}, {change::NewInitial{A}, 11s}},
       true,
       [&](const MetaAddr& m) {
         // Back to a state that allows a new dial, although the attempt and failure times stay as
         // history.
         EXPECT_EQ(m.last_connection_state, PeerAddrState::NeverAttemptedGossiped);
         EXPECT_EQ(m.last_attempt, kT0);
         EXPECT_EQ(m.last_failure, kT0 + 1s);
         EXPECT_FALSE(m.rtt);
         EXPECT_FALSE(m.ping_sent_at);
       }},
      {"initial 2 s after a failure (concurrent) still applies",
       {{change::UpdateFailed{A, {}}, 0s}, {change::NewInitial{A}, 2s}},
       true,
       [](const MetaAddr& m) { EXPECT_EQ(m.last_connection_state, PeerAddrState::NeverAttemptedGossiped); }},
      {"initial before a failure (out of order) is refused",
       {{change::UpdateFailed{A, {}}, 10s}, {change::NewInitial{A}, 0s}},
       false,
       nullptr},
      {"attempt 3 s after a failure is concurrent with less progress",
       {{change::UpdateFailed{A, {}}, 0s}, {change::UpdateAttempt{A}, 3s}},
       false,
       nullptr},
      {"attempt 6 s after a failure applies",
       {{change::UpdateFailed{A, {}}, 0s}, {change::UpdateAttempt{A}, 6s}},
       true,
       [](const MetaAddr& m) {
         EXPECT_EQ(m.last_connection_state, PeerAddrState::AttemptPending);
         // The new attempt replaces the attempt time only; the earlier failure time survives.
         EXPECT_EQ(m.last_attempt, kT0 + 6s);
         EXPECT_EQ(m.last_failure, kT0);
       }},
      {"failure 1 s after connecting applies (more progress)",
       {{connected(A), 0s}, {change::UpdateFailed{A, {}}, 1s}},
       true,
       [](const MetaAddr& m) {
         EXPECT_EQ(m.last_connection_state, PeerAddrState::Failed);
         EXPECT_EQ(m.services, network_services());  // a failure without services keeps them
       }},
      {"response 1 s after a failure is refused",
       {{change::UpdateFailed{A, {}}, 0s}, {change::UpdateResponded{A, {}}, 1s}},
       false,
       nullptr},
      {"change 10 s before the last attempt is refused",
       {{change::UpdateAttempt{A}, 10s}, {change::UpdateFailed{A, {}}, 0s}},
       false,
       nullptr},
      {"misbehaviour 10 s before the last attempt still applies",
       {{change::UpdateAttempt{A}, 10s}, {misbehaved(A, 100), 0s}},
       true,
       [](const MetaAddr& m) {
         // A misbehaviour report with a score skips the time order check, so it lands on a record
         // whose attempt is 10 s newer. It leaves the state as Responded, not Failed, and sets the
         // failure time to that of the report, kT0. A zero score gets no such exemption, as the
         // next row shows.
         EXPECT_EQ(m.last_connection_state, PeerAddrState::Responded);
         EXPECT_EQ(m.last_failure, kT0);
       }},
      {"zero-score misbehaviour 1 s after connecting is refused",
       {{connected(A), 0s}, {misbehaved(A, 0), 1s}},
       false,
       nullptr},
      {"self-connection is never a record (fresh)", {{change::UpdateSelfConnection{A}, 0s}}, false, nullptr},
      {"self-connection is never a record (existing)",
       {{connected(A), 0s}, {change::UpdateSelfConnection{A}, 60s}},
       false,
       nullptr},
      {"inbound stays set",
       {{connected(A, true), 0s}, {connected(A, false), 60s}},
       true,
       [](const MetaAddr& m) { EXPECT_TRUE(m.is_inbound); }},
      {"ping then response keeps rtt only",
       {{connected(A), 0s}, {change::UpdatePingSent{A, kT0 + 10s}, 10s}, {change::UpdateResponded{A, 42ms}, 40s}},
       true,
       [](const MetaAddr& m) {
         // The response ends the ping, so its round-trip time is stored and the sent time is
         // cleared. User agent and version come from the connection, and a response that carries
         // neither leaves them alone.
         EXPECT_EQ(m.rtt, std::chrono::nanoseconds(42ms));
         EXPECT_FALSE(m.ping_sent_at);
         EXPECT_EQ(m.user_agent, "/test:1.0/");
         EXPECT_EQ(m.negotiated_version, 170100u);
       }},
      {"a later attempt clears rtt",
       {{connected(A), 0s}, {change::UpdateResponded{A, 42ms}, 40s}, {change::UpdateAttempt{A}, 300s}},
       true,
       [](const MetaAddr& m) {
         // The round-trip time belonged to the earlier connection, so a new attempt drops it.
         EXPECT_FALSE(m.rtt);
         EXPECT_EQ(m.last_connection_state, PeerAddrState::AttemptPending);
       }},
      {"new records: attempt",
       {{change::UpdateAttempt{A}, 0s}},
       true,
       [](const MetaAddr& m) {
         EXPECT_EQ(m.last_attempt, kT0);
         // An attempt says nothing about services, so they stay unknown instead of being set to an
         // empty set.
         EXPECT_FALSE(m.services);
         EXPECT_EQ(m.last_connection_state, PeerAddrState::AttemptPending);
       }},
      {"new records: local listener",
       {{change::NewLocal{A}, 0s}},
       true,
       [&](const MetaAddr& m) {
         EXPECT_EQ(m.services, network_services());
         // NewLocal carries no time of its own; the last-seen value is the wall time passed to
         // apply_change.
         EXPECT_EQ(m.untrusted_last_seen, DateTime32(w0));
       }},
      {"new records: ping without response",
       {{change::UpdatePingSent{A, kT0}, 0s}},
       true,
       [](const MetaAddr& m) {
         // A ping implies an open connection, so the state is Responded even though no response
         // time has been recorded yet.
         EXPECT_EQ(m.last_connection_state, PeerAddrState::Responded);
         EXPECT_FALSE(m.last_response);
         EXPECT_EQ(m.ping_sent_at, kT0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.steps);
    // Must stop the test on a mismatch, because the check below dereferences the last result.
    ASSERT_EQ(r.last.has_value(), c.applied);
    if (c.check) c.check(*r.last);
  }
}

TEST(AddressBookMetaAddr, BrokenInvariantsPanic) {
  MetaAddr other;
  other.addr = v4(192, 0, 2, 2);
  EXPECT_THROW((void)apply_change(change::NewInitial{A}, other, kT0, kW0), platform::Panic);
  // Before the epoch, or past the 32-bit range.
  EXPECT_THROW((void)apply_change(change::NewInitial{A}, std::nullopt, kT0, norla_chain::datetime_from_unix(-1)),
               platform::Panic);
  // 2^32 is one past the largest 32-bit second count, 4294967295.
  EXPECT_THROW((void)apply_change(change::NewInitial{A}, std::nullopt, kT0,
                                  norla_chain::datetime_from_unix(std::int64_t{1} << 32)),
               platform::Panic);
  MetaAddr gossip;
  gossip.addr = A;
  gossip.services = network_services();
  // Services are known but the last-seen time is missing, which panics. Missing services, by
  // contrast, just give no change.
  EXPECT_THROW((void)to_gossiped_change(gossip), platform::Panic);
}

TEST(AddressBookMetaAddr, ReadyForConnectionAttempt) {
  using namespace std::chrono_literals;
  const auto net = norla_chain::parameters::Network::mainnet();
  const std::uint32_t w0 = static_cast<std::uint32_t>(kWallStart);
  // Base record that passes the address and service checks, so each case below varies the one
  // thing it tests.
  auto rec = [&](PeerAddrState st) {
    MetaAddr m;
    m.addr = A;
    m.services = network_services();
    m.last_connection_state = st;
    return m;
  };
  struct Case {
    const char* name;
    MetaAddr m;
    bool ready;
  };
  std::vector<Case> cases;
  // Takes the record by value, so the blocks below can go on changing m without touching cases
  // already added.
  auto add = [&](const char* n, MetaAddr m, bool r) { cases.push_back({n, std::move(m), r}); };
  {
    MetaAddr m = rec(PeerAddrState::Responded);
    // The response must be more than 119 s old. Wall times are whole seconds, so the first value
    // that passes is 120. A response time ahead of the clock counts as recent.
    m.last_response = DateTime32(w0 - 119);
    add("response 119 s old", m, false);
    m.last_response = DateTime32(w0 - 120);
    add("response 120 s old", m, true);
    m.last_response = DateTime32(w0 + 500);
    add("response in the future", m, false);
  }
  {
    MetaAddr m = rec(PeerAddrState::AttemptPending);
    m.last_attempt = kT0 - 119s;
    add("attempt exactly 119 s ago", m, false);
    // Instants are finer than seconds, so the same limit is passed by a single nanosecond.
    m.last_attempt = kT0 - 119s - 1ns;
    add("attempt 119 s + 1 ns ago", m, true);
  }
  {
    MetaAddr m = rec(PeerAddrState::Failed);
    m.last_failure = kT0 - 200s;
    // 259200 s is 3 * 24 * 3600, and the limit is inclusive: one second more and a failed peer is
    // not retried. The failure 200 s ago is old enough not to block the attempt itself.
    m.untrusted_last_seen = DateTime32(w0 - 259200);
    add("failed, seen 3 days ago", m, true);
    m.untrusted_last_seen = DateTime32(w0 - 259201);
    add("failed, seen 3 days + 1 s ago", m, false);
    // A failed peer with no last-seen time is not retried, while the gossiped record further down
    // is ready without one.
    m.untrusted_last_seen.reset();
    add("failed, never seen", m, false);
    m.last_failure = kT0 - 100s;
    // Seen only 10 s ago, so the refusal can come only from the recent failure.
    m.untrusted_last_seen = DateTime32(w0 - 10);
    add("failed 100 s ago", m, false);
  }
  {
    MetaAddr m = rec(PeerAddrState::NeverAttemptedGossiped);
    add("gossiped", m, true);
    // Unknown services do not rule a peer out; known services without NODE_NETWORK do.
    m.services.reset();
    add("no services", m, true);
    m.services = PeerServices::from_bits_truncate(PeerServices::NODE_PRUNED);
    add("services without NODE_NETWORK", m, false);
    // Restored so that the port alone decides the next case.
    m.services = network_services();
    m.addr = v4(192, 0, 2, 1, 18232);
    add("testnet legacy port on mainnet", m, false);
    // The default port comes back with this address, so only the all-zero IP is left to cause the
    // refusal.
    m.addr = v4(0, 0, 0, 0);
    add("unspecified address", m, false);
  }
  for (const Case& c : cases) EXPECT_EQ(ready_for_connection_attempt(c.m, kT0, kW0, net), c.ready) << c.name;
}

TEST(AddressBookMetaAddr, GossipConversionAndTextForms) {
  MetaAddr m;
  m.addr = mapped(192, 0, 2, 1);
  m.services = network_services();
  m.untrusted_last_seen = DateTime32(1000);
  const auto c = to_gossiped_change(m);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->is<change::NewGossiped>());
  // The IPv4-mapped address comes out as plain IPv4, so one peer does not appear under two
  // addresses.
  EXPECT_EQ(c->addr(), v4(192, 0, 2, 1));
  EXPECT_EQ(c->get_if<change::NewGossiped>()->untrusted_last_seen, DateTime32(1000));
  m.services.reset();
  EXPECT_FALSE(to_gossiped_change(m));

  // Only the address family and the port survive redaction.
  EXPECT_EQ(redacted_addr(v6(0, 0, 1, 18233)), "v6redacted:18233");
  EXPECT_EQ(redacted_addr(v4(1, 2, 3, 4)), "v4redacted:8233");
  // The debug forms never show the IP.
  const std::string d = MetaAddrChange(misbehaved(v4(10, 20, 30, 40), 7)).debug();
  EXPECT_EQ(d, "UpdateMisbehavior { addr: v4redacted:8233, score_increment: 7, reason: \"test misbehaviour\" }");
  MetaAddr r;
  r.addr = v4(10, 20, 30, 40);
  // The record's full debug text is not pinned, just the absence of the address digits.
  EXPECT_EQ(r.debug().find("10.20"), std::string::npos);
  EXPECT_EQ(std::string(peer_addr_state_display(PeerAddrState::AttemptPending)), "connecting");
}

}  // namespace
}  // namespace norla_network
