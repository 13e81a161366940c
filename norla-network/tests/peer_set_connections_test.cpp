// Open connection counting, connection metrics labels and peer address checks.
#include <gtest/gtest.h>

#include <cerrno>

#include "norla_network/address_checks.hpp"
#include "norla_network/connection_metrics.hpp"
#include "norla_network/peer_set/connection_counter.hpp"
#include "platform/metrics.hpp"

namespace norla_network {
namespace {

using peer_set::OpenConnectionCounter;

// Checks the bookkeeping around peer connections: counting open slots, labelling connection
// outcomes for metrics, and vetting peer addresses. The counter tests take slots from
// `start_tracking`, mark or drop them, and read the result through `refresh_count`. The metrics
// tests build errors by hand and compare the stage and outcome chosen for them, then record events
// and read the totals back. The address tests run tables of addresses and ports through
// canonicalizing, grouping and port checks. Small builders for OS errors and IP addresses supply
// the tables.
TEST(PeerSetConnectionCounter, CountsPendingEstablishedAndClosed) {
  OpenConnectionCounter c(75, "Outbound Connections");
  EXPECT_EQ(c.refresh_count(), 0u);
  auto a = c.start_tracking();
  auto b = c.start_tracking();
  // A slot counts from the moment it is handed out: neither of the two has been marked established
  // yet.
  EXPECT_EQ(c.refresh_count(), 2u);
  EXPECT_EQ(a->label(), "Outbound Connections");
  // Dropped without a handshake: still balanced, one less.
  a.reset();
  EXPECT_EQ(c.refresh_count(), 1u);
  // Marked twice, then dropped: one established notice and one close notice in total.
  b->mark_established();
  b->mark_established();
  // Being established does not add to the count. The slot was already included while pending, so
  // the total stays at 1.
  EXPECT_EQ(c.refresh_count(), 1u);
  b.reset();
  EXPECT_EQ(c.refresh_count(), 0u);
  EXPECT_EQ(c.limit(), 75u);
}

// The slot is declared outside the inner block so that it survives the counter that issued it.
// Marking and dropping it afterwards must therefore not depend on that counter still existing.
TEST(PeerSetConnectionCounter, SlotOutlivesCounter) {
  std::unique_ptr<peer_set::ConnectionSlot> slot;
  {
    OpenConnectionCounter c(1, "Inbound Connections");
    slot = c.start_tracking();
    EXPECT_EQ(c.refresh_count(), 1u);
  }
  // The slot keeps its label, and its notices go nowhere: a later counter of the same kind is not touched.
  OpenConnectionCounter later(1, "Inbound Connections");
  EXPECT_EQ(slot->label(), "Inbound Connections");
  slot->mark_established();
  slot.reset();
  EXPECT_EQ(later.refresh_count(), 0u);
  // The later counter still counts its own slots, so the zero above comes from ignoring the old
  // slot and not from a counter that never moves.
  auto fresh = later.start_tracking();
  EXPECT_EQ(later.refresh_count(), 1u);
}

// Dropping the slot through the converted `ConnectionTrackerPtr` must close it just as dropping
// the slot pointer does, or the count would stay at 1 after the reset.
TEST(PeerSetConnectionCounter, SlotIsAConnectionTracker) {
  OpenConnectionCounter c(1, "Inbound Connections");
  ConnectionTrackerPtr tracker = c.start_tracking();
  tracker->mark_established();
  EXPECT_EQ(c.refresh_count(), 1u);
  tracker.reset();
  EXPECT_EQ(c.refresh_count(), 0u);
}

// Derives the error kind from the errno value, so kind and code agree as they would for a real
// system call failure. The message is fixed, because the tables tell errors apart by code.
norla_chain::IoError os_error(int code) {
  norla_chain::IoError e;
  e.kind = norla_chain::io_error_kind_from_errno(code);
  e.os_code = code;
  e.message = "os error";
  return e;
}

TEST(PeerSetConnectionMetrics, StageAndOutcome) {
  using D = ConnectionDirection;
  using HK = HandshakeError::Kind;
  // One row per error, with no error meaning success. Direction matters for `ServiceTimeout`:
  // outbound it may have struck during the TCP connect or the handshake, while inbound it can only
  // be the handshake. Wrapping matters as well: a bare OS error belongs to the TCP connect, but
  // ECONNRESET inside a handshake error is reported under the handshake stage.
  struct Case {
    D dir;
    std::optional<ConnectionError> error;
    StageOutcome want;
  } cases[] = {
      {D::Outbound, std::nullopt, {"handshake", "success"}},
      {D::Outbound, connection_error::ServiceTimeout{}, {"tcp_or_handshake", "timeout"}},
      {D::Inbound, connection_error::ServiceTimeout{}, {"handshake", "timeout"}},
      {D::Inbound, connection_error::DeadlineElapsed{}, {"handshake", "timeout"}},
      {D::Outbound, os_error(ECONNREFUSED), {"tcp_connect", "connection_refused"}},
      {D::Outbound, os_error(EPERM), {"tcp_connect", "io_error"}},
      {D::Outbound, HandshakeError(HK::RemoteNonceReuse), {"version", "self_connection"}},
      {D::Outbound, HandshakeError(HK::LocalDuplicateNonce), {"handshake", "local_nonce_collision"}},
      {D::Inbound, HandshakeError(HK::ConnectionClosed), {"handshake", "connection_closed"}},
      {D::Inbound, HandshakeError::io(os_error(ECONNRESET)), {"handshake", "connection_reset"}},
      {D::Inbound, HandshakeError::serialization(norla_chain::SerializationError::parse("bad")),
       {"handshake", "protocol_parse_error"}},
      {D::Inbound, HandshakeError::serialization(os_error(EPIPE)), {"handshake", "broken_pipe"}},
      {D::Outbound, HandshakeError(HK::ObsoleteVersion), {"version", "obsolete_version"}},
      {D::Outbound, HandshakeError(HK::MissingRequiredServices), {"version", "missing_required_services"}},
      {D::Outbound, HandshakeError(HK::Timeout), {"handshake", "timeout"}},
      {D::Outbound, connection_error::Other{"boom"}, {"unknown", "other"}},
  };
  for (const auto& c : cases) {
    // A null pointer is how the classifier is told that the connection succeeded. Otherwise the
    // pointer refers into the table row, which outlives the call.
    const auto got = classify_connection_outcome(c.dir, c.error ? &*c.error : nullptr);
    EXPECT_EQ(got, c.want) << c.want.stage << "/" << c.want.outcome << " got " << got.stage << "/" << got.outcome;
  }
  // The handshake's own time limit comes out as the timer's time-out.
  auto timed_out = connection_error_of(ConnectorError{HandshakeFailure{}});
  // Inbound is used because both timer variants in the table give handshake and timeout there, so
  // the check holds whichever of them the conversion picks.
  EXPECT_EQ(classify_connection_outcome(D::Inbound, &timed_out), (StageOutcome{"handshake", "timeout"}));
  // An OS error must pass through the conversion without a handshake wrapper, or it would lose its
  // `tcp_connect` stage.
  auto refused = connection_error_of(ConnectorError{os_error(ECONNREFUSED)});
  EXPECT_EQ(classify_connection_outcome(D::Outbound, &refused), (StageOutcome{"tcp_connect", "connection_refused"}));
}

// The dial's failure line shows the error's debug form: the variant with its payload.
TEST(PeerSetConnectionMetrics, ErrorDebugForms) {
  using HK = HandshakeError::Kind;
  // Where the expected text calls `debug()` on the inner error, the row pins only the wrapper
  // around it, such as `Io(...)`. A bare OS error has no wrapper at all, and the two timer
  // variants share one text.
  struct Case {
    ConnectionError error;
    std::string want;
  } cases[] = {
      {connection_error::ServiceTimeout{}, "Elapsed(())"},
      {connection_error::DeadlineElapsed{}, "Elapsed(())"},
      {HandshakeError(HK::RemoteNonceReuse), "RemoteNonceReuse"},
      {HandshakeError(HK::ConnectionClosed), "ConnectionClosed"},
      {HandshakeError::obsolete_version(170002), "ObsoleteVersion(Version(170002))"},
      {HandshakeError::missing_required_services(PeerServices{}), "MissingRequiredServices { services: PeerServices() }"},
      {HandshakeError::io(os_error(ECONNRESET)), "Io(" + os_error(ECONNRESET).debug() + ")"},
      {HandshakeError::serialization(norla_chain::SerializationError::parse("bad")),
       "Serialization(" + norla_chain::SerializationError::parse("bad").debug() + ")"},
      {os_error(ECONNREFUSED), os_error(ECONNREFUSED).debug()},
  };
  for (const auto& c : cases) EXPECT_EQ(connection_error_debug(c.error), c.want);
}

// The metric totals are shared by whatever runs in this process, so the test compares differences
// from a starting value and never absolute numbers.
TEST(PeerSetConnectionMetrics, CountersAndLabels) {
  namespace m = platform::metrics;
  const auto net = norla_chain::parameters::Network::mainnet();
  const auto addr = PeerSocketAddr::v4(203, 0, 113, 5, 8233);
  // A series that nothing has recorded yet has no value, hence the fallback to 0. The label set
  // has to match the recorded one in full for the lookup to find it.
  auto attempts = [&](std::string_view dir) {
    return m::counter_value("dravo.net.connection.attempts.total",
                            {{"network", "mainnet"}, {"direction", dir}, {"address_family", "ipv4"}})
        .value_or(0);
  };
  auto outcomes = [&](std::string_view dir, std::string_view stage, std::string_view outcome) {
    return m::counter_value("dravo.net.connection.outcomes.total", {{"network", "mainnet"},
                                                                    {"direction", dir},
                                                                    {"address_family", "ipv4"},
                                                                    {"stage", stage},
                                                                    {"outcome", outcome}})
        .value_or(0);
  };
  // The starting values must be read before anything is recorded, since each check below expects
  // exactly one more.
  const auto a0 = attempts("outbound"), s0 = outcomes("outbound", "handshake", "success");
  record_connection_attempt(net, ConnectionDirection::Outbound, addr);
  // The null error is recorded as a handshake success, the same reading the classifier gives it.
  record_connection_outcome(net, ConnectionDirection::Outbound, addr, nullptr);
  EXPECT_EQ(attempts("outbound"), a0 + 1);
  EXPECT_EQ(outcomes("outbound", "handshake", "success"), s0 + 1);

  const auto i0 = attempts("inbound"), b0 = outcomes("inbound", "admission", "banned");
  record_connection_attempt(net, ConnectionDirection::Inbound, addr);
  // No direction is passed for a rejection, yet it is counted as inbound, under the stage
  // `admission` with the given reason as its outcome.
  record_admission_rejection(net, addr, "banned");
  EXPECT_EQ(attempts("inbound"), i0 + 1);
  EXPECT_EQ(outcomes("inbound", "admission", "banned"), b0 + 1);

  PeerSocketAddr v6 = PeerSocketAddr::v6({0x20, 0x01, 0x0d, 0xb8}, 8233);
  EXPECT_EQ(address_family_label(v6), "ipv6");
  // The wire form of an IPv4 address is sixteen bytes long and reads back as an IPv6-mapped one.
  // Canonicalizing first is what makes the label `ipv4`.
  EXPECT_EQ(address_family_label(canonicalize_socket_addr(PeerSocketAddr::from_wire(
                PeerSocketAddr::v4(192, 0, 2, 1, 1).wire_bytes(), 1))),
            "ipv4");
}

// Writes each 16-bit group as two bytes, high byte first: 0xc000 becomes 192, 0 and 0x0201 becomes
// 2, 1. Callers pass at most eight groups; those left off the end are expected to be zero, which
// the short group values below rely on.
IpAddr v6ip(std::initializer_list<std::uint16_t> groups) {
  IpAddr ip;
  ip.is_v6 = true;
  int i = 0;
  for (auto g : groups) {
    ip.bytes[2 * i] = static_cast<std::uint8_t>(g >> 8);
    ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(g);
    ++i;
  }
  return ip;
}
IpAddr v4ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpAddr::of(PeerSocketAddr::v4(a, b, c, d, 0));
}

TEST(PeerSetAddressChecks, CanonicalFormAndGroups) {
  IpAddr mapped = v6ip({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201});
  IpAddr compat = v6ip({0, 0, 0, 0, 0, 0, 0xc000, 0x0201});
  EXPECT_EQ(canonicalize_ip_addr(mapped), v4ip(192, 0, 2, 1));
  for (const auto& same : {v6ip({0, 0, 0, 0, 0, 0, 0, 1}), v6ip({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), compat,
                           v4ip(192, 0, 2, 1)})
    EXPECT_EQ(canonicalize_ip_addr(same), same);

  // An IPv6 address is grouped by its first four 16-bit groups, that is 64 bits. Addresses ending
  // in 1 and 2 share a group, while a 1 in the fourth position makes another. An IPv4 address is a
  // group of its own, and a mapped one is canonicalized first.
  struct Case {
    IpAddr ip, group;
  } cases[] = {{v6ip({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), v6ip({0x2001, 0xdb8})},
               {v6ip({0x2001, 0xdb8, 0, 0, 0, 0, 0, 2}), v6ip({0x2001, 0xdb8})},
               {v6ip({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), v6ip({0x2001, 0xdb8, 0, 1})},
               {mapped, v4ip(192, 0, 2, 1)},
               {v4ip(192, 0, 2, 1), v4ip(192, 0, 2, 1)}};
  for (const auto& c : cases) EXPECT_EQ(address_group(c.ip), c.group);
}

// Folding the count over held peers: one IPv6 /64 is one group whatever the ports, a mapped IPv4 peer counts
// with the plain one, and an IPv4 peer never counts for an IPv6 group.
TEST(PeerSetAddressChecks, CountPeersInAddressGroup) {
  auto v6 = [](std::uint16_t last, std::uint16_t port) {
    return PeerSocketAddr::v6(v6ip({0x2001, 0xdb8, 0, 0, 0, 0, 0, last}).bytes, port);
  };
  const PeerSocketAddr mapped = PeerSocketAddr::v6(v6ip({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}).bytes, 8233);
  const PeerSocketAddr held[] = {v6(1, 8233), v6(2, 18233), mapped, PeerSocketAddr::v4(192, 0, 2, 1, 1),
                                 PeerSocketAddr::v4(192, 0, 2, 2, 8233)};
  // Feeds the running total back in for each peer, as the function returns the total it was given,
  // raised by one on a match.
  auto count = [&](const IpAddr& group) {
    std::size_t n = 0;
    for (const auto& p : held) n = count_peers_in_address_group(n, p, group);
    return n;
  };
  // The address ending in 9 is not held itself. Only its /64 matters, and the peers ending in 1
  // and 2 are in it.
  EXPECT_EQ(count(address_group(IpAddr::of(v6(9, 1)))), 2u);
  EXPECT_EQ(count(v4ip(192, 0, 2, 1)), 2u);
  EXPECT_EQ(count(v4ip(192, 0, 2, 2)), 1u);
  EXPECT_EQ(count(v6ip({0x2001, 0xdb8, 0, 1})), 0u);
  // Starting from 5 shows that a peer outside the group hands back the incoming total and does not
  // restart it at 0.
  EXPECT_EQ(count_peers_in_address_group(5, PeerSocketAddr::v4(192, 0, 2, 1, 1), v6ip({0, 0, 0, 0, 0, 0xffff})), 5u);
}

TEST(PeerSetAddressChecks, Ports) {
  const auto main = norla_chain::parameters::Network::mainnet();
  const auto test = norla_chain::parameters::Network::default_testnet();
  const auto reg = norla_chain::parameters::Network::default_regtest();
  using R = std::optional<std::string_view>;
  // `want` is the reason for refusal, or nothing when the port is accepted. In these rows the
  // reason follows the port and not the network: 8232 gives the same reason on all three networks,
  // while 8233 and 18233 are accepted on both mainnet and testnet.
  struct Case {
    const norla_chain::parameters::Network* net;
    std::uint16_t port;
    R want;
  } cases[] = {{&main, 8233, std::nullopt},   {&main, 18233, std::nullopt},   {&main, 18232, kTestnetPortOnMainnet},
               {&main, 18344, kRegtestPort},  {&main, 16125, kNonDravoPort},  {&main, 8234, std::nullopt},
               {&main, 8232, kMainnetPortOnTestnet}, {&test, 18233, std::nullopt}, {&test, 8233, std::nullopt},
               {&test, 8232, kMainnetPortOnTestnet}, {&reg, 8232, kMainnetPortOnTestnet},
               {&reg, 18233, std::nullopt},  {&test, 18232, kTestnetPortOnMainnet}};
  for (const auto& c : cases)
    EXPECT_EQ(check_outbound_addr(PeerSocketAddr::v4(192, 0, 2, 1, c.port), *c.net), c.want) << c.port;

  // Port 8233 passes in the table above, so the refusal here can only come from the all-zero
  // address.
  EXPECT_EQ(check_outbound_addr(PeerSocketAddr::v6({}, 8233), main), R(kUnspecifiedIp));
  EXPECT_EQ(check_outbound_addr(PeerSocketAddr::v4(0, 0, 0, 0, 1), main), R(kUnspecifiedIp));
  EXPECT_EQ(check_outbound_addr(PeerSocketAddr::v4(192, 0, 2, 1, 0), main), R(kUnspecifiedPort));

  // Without a network, port 8232 gives no reason for refusal but leaves the flag unset, whereas
  // `check_outbound_addr` refuses it outright. Port 8233 sets the flag.
  auto legacy = check_addr_without_network(PeerSocketAddr::v4(192, 0, 2, 1, 8232));
  EXPECT_FALSE(legacy.reason);
  EXPECT_FALSE(legacy.flag);
  auto fine = check_addr_without_network(PeerSocketAddr::v4(192, 0, 2, 1, 8233));
  EXPECT_FALSE(fine.reason);
  EXPECT_TRUE(fine.flag);
  EXPECT_EQ(check_addr_without_network(PeerSocketAddr::v4(192, 0, 2, 1, 26125)).reason, R(kNonDravoPort));
}

}  // namespace
}  // namespace norla_network
