/*
 * Drives the peer handshake from outside and checks what it returns, counts and reports. A typical
 * test starts one node, reads its version message through a scripted remote and sends chosen
 * replies, so the order of those replies decides which path the node takes; the first test joins
 * two real nodes over an in-memory stream instead. The outcome comes back through a future, and
 * waiting on it is what makes the later reads of tracker counts and address book changes
 * meaningful. Tests about deadlines switch to a manual clock before starting the node. The rest
 * call the message builder, nonce set and error texts directly.
 */
#include "norla_network/peer/connection_metrics.hpp"
#include "peer_test_fixture.hpp"
#include "platform/metrics.hpp"

using namespace peer_test;

namespace {

// Observations of the handshake duration histogram for one result.
std::uint64_t durations(const char* result) {
  const auto h = platform::metrics::histogram_value("dravo.net.peer.handshake.duration_seconds", {{"result", result}});
  // A histogram without observations reads as 0, so a before-and-after comparison also works when
  // this is the first handshake in the process.
  return h ? h->count : 0;
}

// Blocks until the handshake ends and takes the result out of the future, so it is called once per
// started handshake. Success becomes a plain word, which lets callers compare one string for
// either outcome.
std::string handshake_error(Started& s) {
  auto r = s.result.get();
  if (r.ok()) return "success";
  return r.error().message();
}

}  // namespace

// Both ends run the real handshake, a as the dialling side and b as the accepting side, so each
// must satisfy the other without a scripted peer in between.
TEST(PeerHandshake, TwoNodesConnectAndPing) {
  Node a, b;
  // Set on a alone: compact relay has to be offered by both sides, so the negotiated flag is
  // expected to be false.
  a.config.compact_block_relay = true;
  const std::uint64_t successes_before = durations("success");
  auto [sa, sb] = memory_duplex(a.clock);
  // Both calls are started before either result is awaited. Each side needs the other's version
  // and verack, so waiting for fa first would leave a without a partner until its deadline.
  auto fa = a.handshake().call(HandshakeRequest{sa, ConnectedAddr::out(PeerSocketAddr::v4(1, 2, 3, 4, 8233)),
                                                std::make_unique<Tracker>(a.counts)});
  auto fb = b.handshake().call(HandshakeRequest{sb, ConnectedAddr::in(PeerSocketAddr::v4(9, 9, 9, 9, 40000)),
                                                std::make_unique<Tracker>(b.counts)});
  auto ra = fa.get();
  auto rb = fb.get();
  ASSERT_TRUE(ra.ok()) << ra.error().message();
  ASSERT_TRUE(rb.ok()) << rb.error().message();
  // Refers to data held through ra's client, so it is used only before ra is overwritten near the
  // end of the test.
  const ConnectionInfo& info = *ra.value()->connection_info();
  EXPECT_EQ(info.negotiated_version, 170190u);
  EXPECT_EQ(info.remote.user_agent, "/Brelm:0.1.0/");
  EXPECT_FALSE(info.compact_blocks) << "only one side relays compact blocks";
  EXPECT_EQ(a.counts->established, 1);
  // The histogram is shared by the whole process and both nodes record into it, hence a difference
  // of 2 and not an absolute count.
  EXPECT_EQ(durations("success"), successes_before + 2) << "one duration observation per side";

  auto ca = a.changes();
  // One successful handshake yields exactly one change, filed under the address that was dialled
  // and carrying the negotiated version.
  ASSERT_EQ(ca.size(), 1u);
  const auto* connected = ca[0].get_if<change::UpdateConnected>();
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->addr, PeerSocketAddr::v4(1, 2, 3, 4, 8233));
  EXPECT_FALSE(connected->is_inbound);
  EXPECT_EQ(connected->negotiated_version, 170190u);
  ASSERT_EQ(b.changes().size(), 1u);

  ASSERT_TRUE(poll_until_done(*ra.value()).ready());
  auto pong = ra.value()->call(req::Ping{77});
  auto answer = wait(pong);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_TRUE(std::holds_alternative<rsp::Pong>(answer.value()));

  // Dropping one client ends its connection; the other side sees the peer close.
  ra = platform::err(HandshakeFailure{});
  auto e = failure_of(*rb.value());
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message(), "Peer closed connection");
  EXPECT_EQ(a.counts->closed, 1);
}

// Each case runs against a fresh node, and the last checks are the same for all: the exact error
// text, a tracker closed without ever counting as established, and no address book change.
TEST(PeerHandshake, FailuresCarryTheirTexts) {
  struct Case {
    const char* name;
    // Receives the node's own version message as well as the remote, because the nonce reuse case
    // has to echo the nonce from it.
    std::function<void(Remote&, const VersionMessage& ours)> peer;
    std::string error;
    // Clears the node's tip time. A node without a tip time is treated as behind, which is what
    // makes the peer's advertised services count.
    bool lagging = false;
  };
  const std::vector<Case> cases = {
      {"obsolete version", [](Remote& r, const VersionMessage&) { r.send(Message(msg::Version{remote_version(170100)})); },
       "Peer offered obsolete version: Version(170100)"},
      {"nonce reuse",
       [](Remote& r, const VersionMessage& ours) {
         // The node's own nonce coming back in a peer's version is the sign that it has dialled
         // itself.
         r.send(Message(msg::Version{remote_version(170190, PeerServices::NODE_NETWORK, ours.nonce)}));
       },
       "Detected nonce reuse, possible self-connection"},
      {"missing services while lagging",
       [](Remote& r, const VersionMessage&) {
         // These same flags are accepted in RequiredServicesOnlyForLaggingOutbound when the tip is
         // recent, so the refusal depends on the lagging flag given at the end of this case.
         r.send(Message(msg::Version{remote_version(170190, PeerServices::NODE_NETWORK | PeerServices::NODE_PRUNED)}));
       },
       "Peer is missing required services, advertised: PeerServices(NODE_NETWORK | NODE_PRUNED)", true},
      {"closed after version",
       [](Remote& r, const VersionMessage&) {
         // The version is valid, so the node has moved on to waiting for the verack when the
         // stream ends. The next case ends it one step earlier and expects the same text.
         r.send(Message(msg::Version{remote_version()}));
         r.framed.stream->shutdown_write();
       },
       "Peer closed connection"},
      {"closed before version", [](Remote& r, const VersionMessage&) { r.framed.stream->shutdown_write(); },
       "Peer closed connection"},
      {"wrong network magic",
       [](Remote& r, const VersionMessage&) {
         // A codec for another network frames an otherwise valid version with a different magic.
         // The bytes are written straight to the stream because the remote's own codec would use
         // the matching one.
         Codec other(Network::default_regtest());
         std::vector<std::uint8_t> bytes;
         ASSERT_TRUE(other.encode(Message(msg::Version{remote_version()}), bytes).ok());
         ASSERT_TRUE(r.framed.stream->write_all(bytes, std::nullopt).ok());
       },
       "Serialization error: parse error: supplied magic did not meet expectations"},
      {"body over 1,024 bytes",
       [](Remote& r, const VersionMessage&) {
         // An addr message ahead of the version would normally be skipped, as
         // OutOfOrderMessagesAreSkipped shows. Forty records push this one over the size limit,
         // and that error ends the handshake before its type matters.
         msg::Addr addr;
         for (int i = 0; i < 40; ++i)
           addr.addrs.push_back(gossiped_record(PeerSocketAddr::v4(10, 0, 0, static_cast<std::uint8_t>(i), 8233),
                                                PeerServices::from_bits_truncate(1), norla_chain::DateTime32(1)));
         r.send(Message(addr));
       },
       "Serialization error: parse error: body length exceeded maximum size"},
      {"garbage bytes",
       [](Remote& r, const VersionMessage&) {
         // The first bytes are read as the magic, so noise fails with the same text as a frame
         // from another network.
         std::vector<std::uint8_t> junk(64, 0xAB);
         ASSERT_TRUE(r.framed.stream->write_all(junk, std::nullopt).ok());
       },
       "Serialization error: parse error: supplied magic did not meet expectations"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node node;
    // Has to happen before start, so that the handshake finds the tip time already cleared.
    if (c.lagging) node.tip_time.reset();
    auto s = start(node);
    // Reading our version first gives the peer callback the nonce and keeps the remote's replies
    // behind the node's opening message.
    auto ours = s.remote->expect<msg::Version>();
    ASSERT_TRUE(ours.has_value());
    c.peer(*s.remote, ours->body);
    // Waits for the handshake to finish, so the counters below are final when they are read.
    EXPECT_EQ(handshake_error(s), c.error);
    EXPECT_EQ(node.counts->established, 0);
    EXPECT_EQ(node.counts->closed, 1) << "the tracker is released on failure";
    EXPECT_TRUE(node.changes().empty()) << "a failed handshake reports nothing";
  }
}

// An addr arrives where a version is awaited and a ping where a verack is awaited. Both are passed
// over, and the handshake still completes on the messages it was waiting for.
TEST(PeerHandshake, OutOfOrderMessagesAreSkipped) {
  Node node;
  auto s = start(node);
  ASSERT_TRUE(s.remote->expect<msg::Version>().has_value());
  s.remote->send(Message(msg::Addr{}));
  s.remote->send(Message(msg::Version{remote_version()}));
  s.remote->send(Message(msg::Ping{3}));
  s.remote->send(Message(msg::Verack{}));
  EXPECT_EQ(handshake_error(s), "success");
}

// The peer offers the same services each time. Only a lagging node that dialled out refuses them:
// turning the connection inbound, or giving the node a fresher tip, is enough to let the handshake
// through.
TEST(PeerHandshake, RequiredServicesOnlyForLaggingOutbound) {
  struct Case {
    bool lagging;
    bool inbound;
    bool ok;
  };
  for (const auto& c : {Case{true, false, false}, Case{true, true, true}, Case{false, false, true}}) {
    SCOPED_TRACE(testing::Message() << "lagging " << c.lagging << " inbound " << c.inbound);
    Node node;
    // The two ages bracket the limit: a tip 80,000 seconds old counts as lagging, one 70,000
    // seconds old does not. The margins are wide enough that the time the test takes cannot move a
    // case across.
    if (c.lagging) node.tip_time = platform::system_clock()->wall_now() - std::chrono::seconds(80'000);
    else node.tip_time = platform::system_clock()->wall_now() - std::chrono::seconds(70'000);
    auto s = start(node, c.inbound ? ConnectedAddr::in(PeerSocketAddr::v4(1, 2, 3, 4, 5000))
                                   : ConnectedAddr::out(PeerSocketAddr::v4(1, 2, 3, 4, 8233)));
    ASSERT_TRUE(s.remote->expect<msg::Version>().has_value());
    s.remote->send(Message(msg::Version{remote_version(170190, PeerServices::NODE_NETWORK | PeerServices::NODE_PRUNED)}));
    s.remote->send_if_open(Message(msg::Verack{}));  // a refusing node may have closed already
    EXPECT_EQ(handshake_error(s) == "success", c.ok);
  }
}

// Steps the manual clock to 2,900 ms, where the handshake must still be pending, then to 3,100 ms,
// which passes the three-second deadline. The remote never answers, so only the clock can end it.
TEST(PeerHandshake, TimesOutAfterThreeSeconds) {
  Node node;
  node.use_manual_clock();
  // Kept as an optional on purpose: a counter that was absent before must be absent afterwards
  // too, which the equality check at the end covers.
  const auto failures_before = platform::metrics::counter_value("dravo.net.peer.handshake.failures.total",
                                                                {{"reason", "timeout"}});
  const std::uint64_t durations_before = durations("failure");
  auto s = start(node);
  // Seeing the version proves the handshake is under way before the clock moves; advancing earlier
  // could shift its starting point.
  ASSERT_TRUE(s.remote->expect<msg::Version>().has_value());
  node.manual->advance(std::chrono::milliseconds(2900));
  // This wait uses real time. It gives a handshake that ended too early 50 ms to show itself.
  EXPECT_EQ(s.result.wait_for(50ms), std::future_status::timeout);
  node.manual->advance(std::chrono::milliseconds(200));
  auto r = s.result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().timed_out());
  // Differs from the text of Kind::Timeout in ErrorDisplayTexts: the deadline over the whole
  // handshake is a failure of its own, and timed_out() tells it apart.
  EXPECT_EQ(r.error().message(), "deadline has elapsed");
  EXPECT_EQ(node.counts->closed, 1);
  EXPECT_EQ(platform::metrics::counter_value("dravo.net.peer.handshake.failures.total", {{"reason", "timeout"}}),
            failures_before) << "a time-out counts no failure";
  EXPECT_EQ(durations("failure"), durations_before) << "a time-out records no duration";
}

// Calls the builder directly with a fixed wall time and nonce, so each field can be compared with
// an exact value.
TEST(PeerHandshake, VersionMessageFields) {
  Config brelm;
  brelm.network = Network::brelm();
  brelm.compact_block_relay = true;
  const auto out = ConnectedAddr::out(PeerSocketAddr::from_wire(
      PeerSocketAddr::v4(1, 2, 3, 4, 8233).wire_bytes(), 8233));  // an IPv4-mapped peer address
  // 12:04:59 UTC goes out as 12:00:00; 12:05:00 unchanged.
  const std::int64_t noon = 1'700'000'000 - (1'700'000'000 % 86'400) + 12 * 3600;
  // noon comes to 1,699,920,000 + 43,200 = 1,699,963,200. Timestamps are rounded down to whole
  // 300-second steps, so noon + 299 falls back to noon, while noon + 300 is itself a step and
  // stays.
  auto v = build_version_message(out, brelm, PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK), "/Brelm:1/",
                                 true, std::nullopt, wall(noon + 299), 9);
  EXPECT_EQ(v.timestamp, noon);
  EXPECT_EQ(build_version_message(out, brelm, {}, "", true, std::nullopt, wall(noon + 300), 9).timestamp, noon + 300);
  // Only NODE_NETWORK was passed in; the other two bits are added by the builder for this
  // configuration.
  EXPECT_EQ(v.services.bits(),
            PeerServices::NODE_NETWORK | PeerServices::BRELM_HISTORY_V1 | PeerServices::NODE_COMPACT_BLOCKS);
  EXPECT_EQ(v.address_recv.addr, PeerSocketAddr::v4(1, 2, 3, 4, 8233)) << "canonical form";
  EXPECT_EQ(v.address_recv.untrusted_services.bits(), PeerServices::NODE_NETWORK);
  // Without an external address the listen address is announced, and without a known tip the start
  // height is 0.
  EXPECT_EQ(v.address_from.addr, brelm.listen_addr);
  EXPECT_EQ(v.start_height.value, 0u);

  // Once set, the external address takes precedence over the listen address.
  brelm.external_addr = PeerSocketAddr::v4(7, 7, 7, 7, 8233);
  EXPECT_EQ(build_version_message(out, brelm, {}, "", true, norla_chain::block::Height{5}, wall(noon), 1).address_from.addr,
            *brelm.external_addr);

  // An isolated connection gives nothing away: the service bit passed in is dropped, and neither
  // the external address set above nor the listen address is sent, but a fixed unspecified one.
  auto isolated = build_version_message(ConnectedAddr::isolated(), brelm, PeerServices::from_bits_truncate(1), "", true,
                                        std::nullopt, wall(noon), 1);
  EXPECT_EQ(isolated.services.bits(), 0u);
  EXPECT_EQ(isolated.address_from.addr, PeerSocketAddr::v4(0, 0, 0, 0, 18233));
}

// With a limit of 200, inserting 1 to 201 pushes out 1, the oldest, and leaves 2 to 201. A nonce
// still in the set is refused, so the caller learns of the collision.
TEST(PeerHandshake, NonceSetKeepsTheMostRecent) {
  NonceSet set;
  for (Nonce n = 1; n <= 201; ++n) ASSERT_TRUE(set.insert(n, 200));
  EXPECT_EQ(set.size(), 200u);
  EXPECT_FALSE(set.contains(1));
  EXPECT_TRUE(set.contains(2));
  EXPECT_FALSE(set.insert(201, 200)) << "a duplicate is refused";
}

// The builder stops at the first missing field, so supplying the config moves the complaint on to
// the next one.
TEST(PeerHandshake, BuilderNamesTheMissingField) {
  EXPECT_EQ(HandshakeBuilder().build().error().message(), "did not specify config");
  EXPECT_EQ(HandshakeBuilder().config(Config{}).build().error().message(), "did not specify inbound service");
}

// An error has two labels that need not agree. The outcome can be finer: both serialization errors
// share one failure reason but have different outcomes.
TEST(PeerHandshake, ErrorLabels) {
  using K = HandshakeError::Kind;
  struct Case {
    HandshakeError e;
    std::string outcome, reason;
  };
  // Wrapped in a serialization error below; the outcome label looks through the wrapper at the IO
  // cause and gives connection_reset, not a parse error.
  norla_chain::IoError reset = norla_chain::IoError::from_errno(ECONNRESET);
  const std::vector<Case> cases = {
      {HandshakeError(K::RemoteNonceReuse), "self_connection", "nonce_reuse"},
      {HandshakeError(K::LocalDuplicateNonce), "local_nonce_collision", "duplicate_nonce"},
      {HandshakeError(K::ConnectionClosed), "connection_closed", "connection_closed"},
      {HandshakeError::serialization(norla_chain::SerializationError(reset)), "connection_reset", "serialization"},
      {HandshakeError::serialization(norla_chain::SerializationError::parse("x")), "protocol_parse_error", "serialization"},
      {HandshakeError::obsolete_version(1), "obsolete_version", "obsolete_version"},
      {HandshakeError::missing_required_services({}), "missing_required_services", "missing_required_services"},
      {HandshakeError(K::Timeout), "timeout", "timeout"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.outcome_label(), c.outcome);
    EXPECT_EQ(c.e.failure_reason(), c.reason);
  }
  EXPECT_EQ(implementation_label("/Tovrel:2.0.0/"), "tovrel");
  EXPECT_EQ(implementation_label("/Norla:1.0/"), "norla");
  EXPECT_EQ(implementation_label("/Pellworth:5.1/"), "legacy_dravod");
  // The match is exact, including case, the leading slash and the colon after the name; near
  // misses fall into one shared label, so peers cannot create new label values at will.
  for (const char* other : {"/norla:1.0/", "/Norla1.0/", "", "/Brelm:0.1/"}) EXPECT_EQ(implementation_label(other), "other");
  // The newline is written as an escape and the quotes get backslashes, so a peer's text cannot
  // start a line of its own.
  EXPECT_EQ(escaped_peer_text("/Evil:1/\nERROR forged \"x\""), "/Evil:1/\\u{a}ERROR forged \\\"x\\\"");
  EXPECT_EQ(version_label(170190), "170190");
  // Versions outside the recognised set share one label, even one as close as 170170.
  EXPECT_EQ(version_label(170004), "other");
  EXPECT_EQ(version_label(170170), "other");
}

// Compares whole strings, so a change to the wording, quoting or payload format of an error shows
// up here.
TEST(PeerHandshake, ErrorDisplayTexts) {
  using K = HandshakeError::Kind;
  msg::Reject reject;
  reject.message = "tx";
  reject.ccode = RejectReason::Invalid;
  reject.reason = "bad\n";
  struct Case {
    HandshakeError e;
    std::string text;
  };
  const std::vector<Case> cases = {
      {HandshakeError::unexpected_message(Message(msg::Ping{42})),
       "The remote peer sent an unexpected message: Ping(Nonce(42))"},
      {HandshakeError::unexpected_message(Message(msg::Verack{})), "The remote peer sent an unexpected message: Verack"},
      {HandshakeError::unexpected_message(Message(reject)),
       "The remote peer sent an unexpected message: Reject { message: \"tx\", ccode: Invalid, reason: \"bad\\n\", "
       "data: None }"},
      {HandshakeError(K::RemoteNonceReuse), "Detected nonce reuse, possible self-connection"},
      {HandshakeError(K::LocalDuplicateNonce), "Unexpectedly created a duplicate random local nonce"},
      {HandshakeError(K::ConnectionClosed), "Peer closed connection"},
      {HandshakeError::io(norla_chain::IoError(norla_chain::IoErrorKind::Other, "stream gone")),
       "Underlying IO error: stream gone"},
      {HandshakeError::serialization(norla_chain::SerializationError::parse("bad frame")),
       "Serialization error: parse error: bad frame"},
      // Payloads in their Debug forms, with the type name, not bare numbers or flag lists.
      {HandshakeError::obsolete_version(170002), "Peer offered obsolete version: Version(170002)"},
      {HandshakeError::missing_required_services(PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK)),
       "Peer is missing required services, advertised: PeerServices(NODE_NETWORK)"},
      {HandshakeError::missing_required_services({}), "Peer is missing required services, advertised: PeerServices()"},
      {HandshakeError(K::Timeout), "Timeout when sending or receiving a message to peer"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);

  // A version message in full: its fields, with the peer's addresses redacted and its user agent escaped.
  VersionMessage v = remote_version();
  v.user_agent = "/Evil:1/\nERROR";
  const std::string text = HandshakeError::unexpected_message(Message(msg::Version{v})).message();
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this prefix. The address is replaced by a placeholder while its port stays visible.
  EXPECT_EQ(text.rfind("The remote peer sent an unexpected message: Version(VersionMessage { version: Version(170190), "
                       "services: PeerServices(NODE_NETWORK), timestamp: 1700000000, address_recv: AddrInVersion { "
                       "untrusted_services: PeerServices(NODE_NETWORK), addr: v4redacted:8233 }",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("user_agent: \"/Evil:1/\\nERROR\""), std::string::npos) << text;
  EXPECT_NE(text.find("start_height: Height(100), relay: true })"), std::string::npos) << text;
  EXPECT_EQ(text.find("1.2.3.4"), std::string::npos) << text;
}

TEST(PeerHandshake, OutcomeCountedOncePerHandshake) {
  Node node;
  // The counter is kept per full set of labels, so the same list has to be used before and after;
  // a change in one value would read another series.
  const std::initializer_list<platform::metrics::Label> labels = {
      {"network", "mainnet"}, {"direction", "outbound"}, {"address_family", "ipv4"},
      {"implementation", "norla"}, {"outcome", "self_connection"}};
  const auto before = platform::metrics::counter_value("dravo.net.peer.version.outcomes.total", labels).value_or(0);
  const std::uint64_t failed_before = durations("failure");
  auto s = start(node);
  auto ours = s.remote->expect<msg::Version>();
  ASSERT_TRUE(ours.has_value());
  // Echoing the node's nonce forces the self_connection outcome named in the labels.
  s.remote->send(Message(msg::Version{remote_version(170190, 1, ours->body.nonce)}));
  EXPECT_NE(handshake_error(s), "success");
  EXPECT_EQ(platform::metrics::counter_value("dravo.net.peer.version.outcomes.total", labels).value_or(0), before + 1);
  EXPECT_EQ(durations("failure"), failed_before + 1);
}

// The node may read past the verack while still negotiating. Those extra bytes have to travel with
// the stream into the connection, or the ping would be lost and the pong would never come.
TEST(PeerHandshake, BytesAfterTheVerackReachTheConnection) {
  Node node;
  auto s = start(node);
  ASSERT_TRUE(s.remote->expect<msg::Version>().has_value());
  s.remote->send(Message(msg::Version{remote_version()}));
  // The verack and the first message arrive in one read.
  std::vector<std::uint8_t> bytes;
  Codec codec;
  // Both messages follow the version exchange, so they are encoded with the version the two sides
  // have settled on.
  codec.set_version(170190);
  ASSERT_TRUE(codec.encode(Message(msg::Verack{}), bytes).ok());
  ASSERT_TRUE(codec.encode(Message(msg::Ping{99}), bytes).ok());
  ASSERT_TRUE(s.remote->framed.stream->write_all(bytes, std::nullopt).ok());
  auto client = s.result.get();
  ASSERT_TRUE(client.ok());
  auto pong = s.remote->expect<msg::Pong>();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->nonce, 99u);
}

TEST(PeerHandshake, FullAddressBookChannelTimesOutTheHandshake) {
  Node node;
  node.use_manual_clock();
  // Replaced before start so that the handshake reports into this one-slot channel; the receiving
  // end stays in node.book, unread, which keeps the slot occupied.
  node.book = change_channel(1);
  send_request(node.book.first, request::Change{change::NewInitial{PeerSocketAddr::v4(9, 9, 9, 9, 8233)}});  // full
  auto s = start(node);
  ASSERT_TRUE(s.remote->expect<msg::Version>().has_value());
  s.remote->send(Message(msg::Version{remote_version()}));
  s.remote->send(Message(msg::Verack{}));
  ASSERT_TRUE(s.remote->expect<msg::Verack>().has_value()) << "the negotiation itself succeeded";
  // Past the negotiation the handshake only waits for room in the book, which the clock alone ends.
  ASSERT_TRUE(node.counts->wait_established(1));
  EXPECT_NE(s.result.wait_for(0s), std::future_status::ready) << "a full book holds the handshake";
  // The manual clock has not moved since the start, so one step of the full timeout reaches the
  // deadline.
  node.manual->advance(HANDSHAKE_TIMEOUT);
  auto r = s.result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().timed_out());
  // The connection counts as established before the book takes the change, so this failure leaves
  // both counters at 1, unlike a failed negotiation, which leaves established at 0.
  EXPECT_EQ(node.counts->established, 1);
  EXPECT_EQ(node.counts->closed, 1);
  EXPECT_TRUE(s.remote->ended()) << "no connection task took the stream";
}

// Room in the book wakes the held handshake at once: the manual clock never moves, so only the book's
// reader can end the wait.
TEST(PeerHandshake, RoomInAFullAddressBookReleasesTheHandshake) {
  Node node;
  node.use_manual_clock();
  node.book = change_channel(1);
  send_request(node.book.first, request::Change{change::NewInitial{PeerSocketAddr::v4(9, 9, 9, 9, 8233)}});  // full
  auto s = start(node);
  ASSERT_TRUE(s.remote->expect<msg::Version>().has_value());
  s.remote->send(Message(msg::Version{remote_version()}));
  s.remote->send(Message(msg::Verack{}));
  ASSERT_TRUE(s.remote->expect<msg::Verack>().has_value());
  // Waits until the negotiation is over before making room, so that the release concerns the
  // address book and not an earlier step.
  ASSERT_TRUE(node.counts->wait_established(1));
  ASSERT_TRUE(node.book.second.recv().has_value());  // the filler: room for the handshake's change
  auto r = s.result.get();
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The slot was freed by taking the filler, so the next entry is the handshake's own change.
  auto connected = node.book.second.recv();
  ASSERT_TRUE(connected.has_value());
  const auto* c = std::get_if<request::Change>(&connected->request);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(std::holds_alternative<change::UpdateConnected>(c->change.variant()));
}
