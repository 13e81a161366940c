/*
 * Performs the version and verack exchange with a peer over an open stream, then turns the stream
 * into a running connection with its heartbeat and returns the client that controls both.
 * Negotiation sends our version first, checks the peer's reply against our nonces, the minimum
 * version and the services we need, and finishes with veracks. Only then are the codec's limits
 * raised and the two tasks spawned. One deadline spans the exchange and the address book update.
 * The builder gathers the settings into one shared state block, so copies of a handshaker use the
 * same set of nonces.
 */
#include "norla_network/peer/handshake.hpp"

#include "../connection/connection.hpp"
#include "norla_network/peer/connection_metrics.hpp"
#include "platform/log.hpp"
#include "platform/random.hpp"
#include "platform/metrics.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network {

namespace {
constexpr std::string_view kHandshakeTarget = "norla_network::peer::handshake";
using platform::metrics::increment_counter;
}  // namespace

// ---- errors ----

HandshakeError HandshakeError::unexpected_message(const Message& m) {
  HandshakeError e(Kind::UnexpectedMessage);
  // Keeps the rendered text rather than the message, so the error does not hold on to the message
  // body.
  e.unexpected_ = message_debug(m);
  return e;
}
HandshakeError HandshakeError::io(norla_chain::IoError io) {
  HandshakeError e(Kind::Io);
  e.io_ = std::move(io);
  return e;
}
HandshakeError HandshakeError::serialization(norla_chain::SerializationError s) {
  HandshakeError e(Kind::Serialization);
  e.serialization_ = std::move(s);
  return e;
}
HandshakeError HandshakeError::obsolete_version(Version v) {
  HandshakeError e(Kind::ObsoleteVersion);
  e.version_ = v;
  return e;
}
HandshakeError HandshakeError::missing_required_services(PeerServices s) {
  HandshakeError e(Kind::MissingRequiredServices);
  e.services_ = s;
  return e;
}

std::string HandshakeError::message() const {
  switch (kind_) {
    case Kind::UnexpectedMessage: return "The remote peer sent an unexpected message: " + unexpected_;
    case Kind::RemoteNonceReuse: return "Detected nonce reuse, possible self-connection";
    case Kind::LocalDuplicateNonce: return "Unexpectedly created a duplicate random local nonce";
    case Kind::ConnectionClosed: return "Peer closed connection";
    case Kind::Io: return "Underlying IO error: " + io_.message;
    case Kind::Serialization: return "Serialization error: " + serialization_.message();
    case Kind::ObsoleteVersion: return "Peer offered obsolete version: Version(" + std::to_string(version_) + ")";
    case Kind::MissingRequiredServices: return "Peer is missing required services, advertised: " + services_debug(services_);
    case Kind::Timeout: return "Timeout when sending or receiving a message to peer";
  }
  return {};
}

std::string HandshakeError::debug() const {
  switch (kind_) {
    case Kind::UnexpectedMessage: return "UnexpectedMessage(" + unexpected_ + ")";
    case Kind::RemoteNonceReuse: return "RemoteNonceReuse";
    case Kind::LocalDuplicateNonce: return "LocalDuplicateNonce";
    case Kind::ConnectionClosed: return "ConnectionClosed";
    case Kind::Io: return "Io(" + io_.debug() + ")";
    case Kind::Serialization: return "Serialization(" + serialization_.debug() + ")";
    case Kind::ObsoleteVersion: return "ObsoleteVersion(Version(" + std::to_string(version_) + "))";
    case Kind::MissingRequiredServices: return "MissingRequiredServices { services: " + services_debug(services_) + " }";
    case Kind::Timeout: return "Timeout";
  }
  return {};
}

// Gives the label for the version outcome counter, which splits IO errors by cause.
// failure_reason() feeds a different counter and stays coarser: a reset connection is
// "connection_reset" here and "io_error" there, and nonce reuse is "self_connection" here and
// "nonce_reuse" there.
std::string HandshakeError::outcome_label() const {
  switch (kind_) {
    case Kind::UnexpectedMessage: return "unexpected_message";
    case Kind::RemoteNonceReuse: return "self_connection";
    case Kind::LocalDuplicateNonce: return "local_nonce_collision";
    case Kind::ConnectionClosed: return "connection_closed";
    case Kind::Io: return std::string(io_error_label(io_));
    case Kind::Serialization:
      // Errors from reading or writing the stream arrive wrapped as serialization errors.
      // Unwrapping the IO case lets a peer that hung up be told apart from one that sent malformed
      // data.
      if (serialization_.kind() == norla_chain::SerializationErrorKind::Io && serialization_.io_error())
        return std::string(io_error_label(*serialization_.io_error()));
      return "protocol_parse_error";
    case Kind::ObsoleteVersion: return "obsolete_version";
    case Kind::MissingRequiredServices: return "missing_required_services";
    case Kind::Timeout: return "timeout";
  }
  return "timeout";
}

std::string_view HandshakeError::failure_reason() const noexcept {
  switch (kind_) {
    case Kind::UnexpectedMessage: return "unexpected_message";
    case Kind::RemoteNonceReuse: return "nonce_reuse";
    case Kind::LocalDuplicateNonce: return "duplicate_nonce";
    case Kind::ConnectionClosed: return "connection_closed";
    case Kind::Io: return "io_error";
    case Kind::Serialization: return "serialization";
    case Kind::ObsoleteVersion: return "obsolete_version";
    case Kind::MissingRequiredServices: return "missing_required_services";
    case Kind::Timeout: return "timeout";
  }
  return "timeout";
}

// ---- nonces ----

bool NonceSet::insert(Nonce n, std::size_t limit) {
  platform::MutexLock lk(mu_);
  // A duplicate returns before order_ is touched, so set_ and order_ go on holding the same
  // nonces.
  if (!set_.insert(n).second) return false;
  order_.push_back(n);
  // Drops the oldest nonces first, from both containers. With a limit of 2, inserting 1, 2 and 3
  // leaves 2 and 3, so a later contains(1) is false and a self-connection still using nonce 1
  // would no longer be recognised.
  while (order_.size() > limit) {
    set_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}
bool NonceSet::contains(Nonce n) const {
  platform::MutexLock lk(mu_);
  return set_.count(n) != 0;
}
std::size_t NonceSet::size() const {
  platform::MutexLock lk(mu_);
  return order_.size();
}

// ---- version negotiation ----

PeerServices advertised_services(const Config& config, PeerServices ours) {
  // Starts from the configured services and only adds bits, so this never withdraws a service the
  // caller asked for.
  std::uint64_t bits = ours.bits();
  if (config.network.is_production()) bits |= PeerServices::BRELM_HISTORY_V1;
  if (config.compact_block_relay) bits |= PeerServices::NODE_COMPACT_BLOCKS;
  return PeerServices::from_bits_truncate(bits);
}

VersionMessage build_version_message(const ConnectedAddr& addr, const Config& config, PeerServices ours,
                                     const std::string& user_agent, bool relay,
                                     std::optional<norla_chain::block::Height> tip, norla_chain::DateTime now,
                                     Nonce nonce) {
  VersionMessage v;
  v.version = CURRENT_PROTOCOL_VERSION;
  const std::int64_t secs = norla_chain::datetime_unix_seconds(now);
  // Rounds down to a multiple of the granularity, which hides our exact clock from the peer. The
  // second modulo makes the remainder non-negative, so times before 1970 round down too: with a
  // granularity of 300, 1000 becomes 900 and -1 becomes -300.
  v.timestamp = secs - (((secs % TIMESTAMP_GRANULARITY_SECONDS) + TIMESTAMP_GRANULARITY_SECONDS) % TIMESTAMP_GRANULARITY_SECONDS);
  v.nonce = nonce;
  v.user_agent = user_agent;
  // With no tip yet, the height goes out as 0, just as it would for a tip at height 0.
  v.start_height = tip.value_or(norla_chain::block::Height{0});
  v.relay = relay;
  // For this kind the message carries no services and only unspecified addresses, and the function
  // returns before the configured listen or external address is read. The user agent, relay flag
  // and height are still sent as passed in.
  if (addr.kind() == ConnectedAddr::Kind::Isol) {
    const std::uint16_t port = config.network.is_mainnet() ? 8233 : 18233;
    const auto unspecified = PeerSocketAddr::v4(0, 0, 0, 0, port);
    v.services = PeerServices();
    v.address_recv = AddrInVersion{PeerServices(), unspecified};
    v.address_from = AddrInVersion{PeerServices(), unspecified};
    return v;
  }
  const auto peer = addr.transient_addr();
  BRELM_ASSERT(peer.has_value(), "non-Isolated connections have a remote addr");
  const PeerSocketAddr own = config.external_addr.value_or(config.listen_addr);
  v.services = advertised_services(config, ours);
  // The services given for the receiver are a fixed value, because this message is built before
  // anything has been read from the peer.
  v.address_recv = AddrInVersion{PeerServices::from_bits_truncate(PeerServices::NODE_NETWORK), canonicalize_socket_addr(*peer)};
  // Reuses v.services so that both service fields of our message agree; negotiate_version() logs
  // peers whose two fields differ.
  v.address_from = AddrInVersion{v.services, canonicalize_socket_addr(own)};
  return v;
}

namespace {

// An expired deadline surfaces as a serialization error wrapping an IO error. Callers turn that
// case into an empty HandshakeFailure, which stands for a timeout and has no HandshakeError
// inside.
bool timed_out(const SerializationError& e) {
  return e.kind() == norla_chain::SerializationErrorKind::Io && e.io_error() && is_deadline_elapsed(*e.io_error());
}

// Reads until a message of kind T; others are dropped.
template <class T>
platform::Result<T, HandshakeFailure> read_until(FramedStream& s, std::optional<Instant> deadline) {
  // The deadline is a fixed instant, not a span per message, so a peer that keeps sending other
  // messages cannot extend the wait.
  for (;;) {
    auto m = s.reader.next(deadline);
    if (!m.ok()) {
      if (timed_out(m.error())) return platform::err(HandshakeFailure{});
      return platform::err(HandshakeFailure{HandshakeError::serialization(std::move(m).error())});
    }
    // A successful read without a message means the stream has ended, which is reported as a
    // closed connection and not as a parse error.
    if (!m->has_value()) return platform::err(HandshakeFailure{HandshakeError(HandshakeError::Kind::ConnectionClosed)});
    if (auto* v = std::get_if<T>(&**m)) return std::move(*v);
  }
}

platform::Result<platform::Unit, HandshakeFailure> send(FramedStream& s, const Message& m,
                                                        std::optional<Instant> deadline) {
  auto r = s.writer.send(m, deadline);
  if (r.ok()) return platform::Unit{};
  if (timed_out(r.error())) return platform::err(HandshakeFailure{});
  return platform::err(HandshakeFailure{HandshakeError::serialization(std::move(r).error())});
}

}  // namespace

platform::Result<ConnectionInfo, HandshakeFailure> negotiate_version(FramedStream& stream, const ConnectedAddr& addr,
                                                                     const NegotiationSettings& s) {
  const Config& config = *s.config;
  // From the system's random source: a peer that could predict our nonces could pass for ourselves.
  const Nonce nonce = platform::os_random_u64();
  // The nonce has to be in the set before our version is sent. When we dial ourselves, the other
  // end shares this set and recognises the nonce only if it is already there. The limit scales
  // with the peer set: a target of 25 keeps the latest 200 nonces.
  if (!s.nonces->insert(nonce, 8 * config.peerset_initial_target_size))
    return platform::err(HandshakeFailure{HandshakeError(HandshakeError::Kind::LocalDuplicateNonce)});

  const norla_chain::DateTime now = s.clock->wall_now();
  const auto tip_time = s.chain_tip->best_tip_block_time();
  // Having no tip at all counts as lagging, so a fresh node applies the stricter service check
  // below to the peers it dials.
  const bool lagging = !tip_time || now - *tip_time > std::chrono::nanoseconds(TIP_AGE_LIMIT);

  if (config.external_addr && addr.transient_addr())
    platform::log::info(kHandshakeTarget, "using external address for Version messages",
                        {{"their_addr", redacted_addr(*addr.transient_addr())},
                         {"config.listen_addr", redacted_addr(config.listen_addr)}});
  const VersionMessage ours = build_version_message(addr, config, s.our_services, s.user_agent, s.relay,
                                                    s.chain_tip->best_tip_height(), now, nonce);
  if (auto r = send(stream, Message(msg::Version{ours}), s.deadline); !r.ok()) return platform::err(std::move(r).error());

  // Failures up to this point return directly: the outcome object needs the peer's user agent, so
  // it cannot exist until a version has arrived.
  auto version = read_until<msg::Version>(stream, s.deadline);
  if (!version.ok()) return platform::err(std::move(version).error());
  const VersionMessage remote = std::move(version).value().body;

  // From here on a return that bypasses fail() is counted as "canceled" when this object is
  // destroyed, so new rejection paths should go through fail().
  VersionOutcome outcome(config.network, addr, remote.user_agent);
  auto fail = [&](HandshakeError e) -> platform::Result<ConnectionInfo, HandshakeFailure> {
    outcome.record_outcome(e.outcome_label());
    return platform::err(HandshakeFailure{std::move(e)});
  };
  auto fail_or_cancel = [&](HandshakeFailure f) -> platform::Result<ConnectionInfo, HandshakeFailure> {
    if (f.timed_out()) return platform::err(std::move(f));  // the outcome records "canceled" as it goes
    // A failure that is not a timeout holds an error, which is what makes this dereference valid;
    // the check above must stay first.
    return fail(std::move(*f.error));
  };

  if (remote.address_from.untrusted_services != remote.services)
    platform::log::info(kHandshakeTarget, "peer with inconsistent version services and version address services",
                        {{"remote.services", remote.services.debug()},
                         {"remote_address_services", remote.address_from.untrusted_services.debug()},
                         {"remote.user_agent", escaped_peer_text(remote.user_agent)}});

  // The set also holds nonces from other handshakes in progress, so either end of a
  // self-connection can detect it. Our own nonce was added above, so a peer that echoes it back is
  // rejected as well.
  if (s.nonces->contains(remote.nonce)) {
    platform::log::info(kHandshakeTarget, "rejecting self-connection attempt", {{"connected_addr", addr.debug()}});
    return fail(HandshakeError(HandshakeError::Kind::RemoteNonceReuse));
  }

  const std::uint32_t min_version = s.minimum_peer_version->current();
  // Strictly less than: a peer exactly at the minimum is accepted.
  if (remote.version < min_version) {
    increment_counter("dravo.net.peers.obsolete",
                      {{"remote_version", version_label(remote.version)}, {"min_version", std::to_string(min_version)}});
    platform::metrics::set_gauge("dravo.net.peers.version.obsolete", {}, remote.version);
    return fail(HandshakeError::obsolete_version(remote.version));
  }

  // While our chain is behind, an outbound slot is only worth keeping for a peer that can serve
  // the full chain, so one without NODE_NETWORK, or with NODE_PRUNED, is turned away. Inbound
  // peers are exempt, and once our tip is recent the check no longer applies.
  if (lagging && addr.is_outbound() && addr.kind() != ConnectedAddr::Kind::Isol &&
      (!remote.services.contains(PeerServices::NODE_NETWORK) || remote.services.contains(PeerServices::NODE_PRUNED))) {
    increment_counter("dravo.net.peers.missing_services", {{"missing_service", "NODE_NETWORK"}});
    return fail(HandshakeError::missing_required_services(remote.services));
  }

  // The negotiated version is the lower of the two, so a newer peer is spoken to at our own
  // version. Compact blocks need the bit from both sides, and ours is read from the message
  // actually sent, where it may have been left out.
  ConnectionInfo info{addr, remote, std::min<Version>(remote.version, CURRENT_PROTOCOL_VERSION),
                      ours.services.contains(PeerServices::NODE_COMPACT_BLOCKS) &&
                          remote.services.contains(PeerServices::NODE_COMPACT_BLOCKS)};
  // Counted before the veracks are exchanged, so it includes peers whose handshake still fails in
  // the next two steps.
  increment_counter("dravo.net.peers.connected", {{"remote_version", version_label(remote.version)},
                                                  {"negotiated_version", version_label(info.negotiated_version)},
                                                  {"min_version", std::to_string(min_version)}});
  platform::metrics::set_gauge("dravo.net.peers.version.connected", {}, remote.version);

  if (auto r = send(stream, Message(msg::Verack{}), s.deadline); !r.ok()) return fail_or_cancel(std::move(r).error());
  if (auto r = read_until<msg::Verack>(stream, s.deadline); !r.ok()) return fail_or_cancel(std::move(r).error());
  // Must come after both veracks and before the return, or the destructor would count this
  // handshake as "canceled".
  outcome.record_outcome("success");
  return info;
}

// ---- the service ----

struct Handshake::Inner {
  Config config;
  SharedInboundService inbound;
  ChangeSender book;
  InventorySender inv;
  PeerServices our_services;
  std::string user_agent;
  bool relay = false;
  LatestChainTip tip;
  std::optional<BanListReceiver> bans;
  std::shared_ptr<const platform::Clock> clock;
  // Mutable because handshake() is const and sees this struct through a const reference, yet has
  // to insert nonces. NonceSet does its own locking, so concurrent handshakes can share it.
  mutable NonceSet nonces;
  platform::log::Span parent_span;  // current when the handshaker was built: the connections' parent
};

const Config& Handshake::config() const { return inner_->config; }

namespace {

void record_duration(std::string_view result, std::chrono::nanoseconds elapsed) {
  platform::metrics::record_histogram("dravo.net.peer.handshake.duration_seconds", {{"result", result}},
                                      std::chrono::duration<double>(elapsed).count());
}

// Waits for room in the address book channel until `deadline`; a closed channel is ignored.
bool send_change_until(ChangeSender book, MetaAddrChange change, const platform::Clock& clock,
                       std::optional<Instant> deadline) {
  AddressBookItem item{request::Change{std::move(change)}, nullptr};
  // The book's worker taking an item wakes the wait; the clock's deadline bounds it.
  return book.send_with(std::move(item), [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lk,
                                             const auto& room) { return clock.wait_until(cv, lk, deadline, room); }) !=
         platform::channel::SendStatus::TimedOut;
}

}  // namespace

// Blocks the calling thread until negotiation and the address book update are done. On failure the
// stream is closed here; on success the stream passes to the connection task and the returned
// client owns the handles of both tasks.
platform::Result<ClientPtr, HandshakeFailure> Handshake::handshake(HandshakeRequest request) const {
  const Inner& h = *inner_;
  const auto& clock = h.clock;
  const Instant start = clock->now();
  // Computed once and used for the reads and writes as well as the address book send, so a slow
  // exchange leaves less time for the update.
  const std::optional<Instant> deadline = start + HANDSHAKE_TIMEOUT;
  const ConnectedAddr addr = request.connected_addr;
  platform::log::Span connection_span;
  {
    const platform::log::SpanGuard in_parent = h.parent_span.enter();
    connection_span = platform::log::info_span(kHandshakeTarget, "", {{"peer", addr.debug()}});
  }
  const platform::log::Span negotiator = platform::log::enabled(platform::log::Level::Debug, kHandshakeTarget)
                                             ? platform::log::Span(platform::log::Level::Debug, kHandshakeTarget, "negotiator",
                                                                   {{"peer", addr.debug()}})
                                             : platform::log::Span();
  const platform::log::SpanGuard negotiating = negotiator.enter();

  Codec codec(h.config.network);
  // Until the peer has completed the handshake it can only send messages up to this limit; the
  // normal maximum is set further down.
  codec.set_max_len(HANDSHAKE_MAX_LEN);
  codec.set_version(CURRENT_PROTOCOL_VERSION);
  FramedStream framed(request.data_stream, std::move(codec));

  MinimumVersionTracker min_version(h.tip.best_tip_height, h.config.network);
  // The settings hold plain pointers to the shared state and to the local min_version, so they
  // must not outlive this call.
  NegotiationSettings settings{&h.config, &h.nonces, h.user_agent, h.our_services, h.relay, &min_version,
                               &h.tip, clock.get(), deadline};
  auto negotiated = negotiate_version(framed, addr, settings);
  if (!negotiated.ok()) {
    auto failure = std::move(negotiated).error();
    // Timeouts skip both metrics: they carry no error to take a reason from, and reading one would
    // dereference an empty optional.
    if (!failure.timed_out()) {
      record_duration("failure", clock->now() - start);
      increment_counter("dravo.net.peer.handshake.failures.total", {{"reason", failure.error->failure_reason()}});
    }
    request.data_stream->close();
    return platform::err(std::move(failure));
  }
  record_duration("success", clock->now() - start);
  auto info = std::make_shared<const ConnectionInfo>(std::move(negotiated).value());
  if (request.connection_tracker) request.connection_tracker->mark_established();

  if (auto book_addr = addr.address_book_addr()) {
    change::UpdateConnected c{canonicalize_socket_addr(*book_addr), info->remote.services, addr.is_inbound(),
                              info->remote.user_agent, info->negotiated_version};
    // A full address book channel can use up the remaining time, and the handshake then ends as a
    // timeout. By then the duration has been recorded as a success and the tracker marked as
    // established.
    if (!send_change_until(h.book, std::move(c), *clock, deadline)) {
      request.data_stream->close();
      return platform::err(HandshakeFailure{});
    }
  }

  // Stays null unless compact blocks were negotiated; otherwise the codec and the connection share
  // this one object.
  std::shared_ptr<CompactRelayState> relay_state;
  {
    // The switch to negotiated settings happens under the codec's lock and before the connection
    // task starts, so that task never reads with the handshake limits.
    platform::MutexLock lk(framed.codec->mu);
    Codec& c = framed.codec->codec;
    c.set_max_len(MAX_PROTOCOL_MESSAGE_LEN);
    c.set_version(info->negotiated_version);
    c.set_compact_blocks(info->compact_blocks);
    // Matches what we advertised: the history bit is added on production networks, and the Isol
    // kind sends no services at all.
    c.set_packed_blocks(info->remote.services.contains(PeerServices::BRELM_HISTORY_V1) &&
                        addr.kind() != ConnectedAddr::Kind::Isol && h.config.network.is_production());
    if (info->compact_blocks) {
      relay_state = std::make_shared<CompactRelayState>();
      relay_state->clock = clock;
      c.set_compact_relay_state(relay_state);
    }
  }

  auto [server_tx, client_receiver] = request_channel();
  auto adverts = std::make_shared<AdvertQueue>();
  auto [shutdown_tx, cancel_rx] = oneshot<CancelHeartbeatTask>();
  ErrorSlot slot;

  std::vector<MetaAddr> alternates;
  // Clamps before narrowing to 32 bits, because a bare cast would wrap: -5 becomes 0, and anything
  // above 4294967295 becomes that maximum.
  const auto seen = norla_chain::DateTime32(static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(norla_chain::datetime_unix_seconds(clock->wall_now()), 0, 0xffffffffLL)));
  for (const auto& a : addr.alternate_addrs(info->remote.address_from.addr))
    alternates.push_back(gossiped_record(a, info->remote.services, seen));

  // This moves from the reader, the client receiver, the alternates and the connection tracker, so
  // none of them may be used below. The codec, error slot and advert queue are copied, as the
  // client needs the last two again.
  auto parts = std::make_shared<peer_detail::ConnectionParts>(peer_detail::ConnectionParts{
      info, std::move(client_receiver), adverts, slot, request.data_stream, framed.codec,
      std::make_shared<FramedReader>(std::move(framed.reader)), h.inbound,
      MinimumVersionTracker(h.tip.best_tip_height, h.config.network), h.bans, std::move(alternates),
      std::move(request.connection_tracker), relay_state, h.inv, info->compact_blocks, h.book, clock, h.config.network});

  auto connection_wake = std::make_shared<Wakeup>();
  TaskHandle connection_task;
  {
    const platform::log::SpanGuard in_connection = connection_span.enter();
    connection_task = TaskHandle::spawn(
        [parts, connection_wake](const std::atomic<bool>& aborted) {
          // Moves the contents out of parts, so this closure can do its work only once.
          peer_detail::run_connection(std::move(*parts), aborted, connection_wake);
        },
        connection_wake);
  }

  auto heartbeat_wake = std::make_shared<Wakeup>();
  auto heartbeat_exit = std::make_shared<std::optional<std::string>>();
  auto cancel = std::make_shared<OneShotReceiver<CancelHeartbeatTask>>(std::move(cancel_rx));
  // The first heartbeat is due a full interval from now rather than right after the handshake.
  const Instant first_tick = clock->now() + HEARTBEAT_INTERVAL;
  const platform::log::Span heartbeat_span(platform::log::Level::Debug, kHandshakeTarget, "heartbeat");
  const platform::log::SpanGuard in_heartbeat = heartbeat_span.enter();
  // The closure takes a copy of server_tx, which is why the original may be moved into the
  // client's parts only after this call.
  TaskHandle heartbeat_task = TaskHandle::spawn_with_stop(
      [addr, cancel, tx = server_tx, book = h.book, clock, first_tick, heartbeat_wake,
       heartbeat_exit](const std::atomic<bool>& aborted, const std::stop_token& stop) {
        *heartbeat_exit = run_heartbeat(addr, *cancel, tx, book, *clock, first_tick, aborted, heartbeat_wake, stop);
      },
      heartbeat_wake);

  Client::Parts cp;
  cp.connection_info = info;
  cp.shutdown_tx = std::move(shutdown_tx);
  cp.server_tx = std::move(server_tx);
  cp.advert_tx = adverts;
  cp.error_slot = slot;
  cp.connection_task = std::move(connection_task);
  cp.heartbeat_task = std::move(heartbeat_task);
  cp.heartbeat_exit = heartbeat_exit;
  cp.clock = clock;
  return std::make_unique<Client>(std::move(cp));
}

// Runs the blocking handshake on its own thread. The copied handshaker keeps the shared state
// reachable if the caller's object goes away, and the request is moved out of its holder, so the
// closure runs just once. Destroying the returned future waits for the handshake to end.
std::future<platform::Result<ClientPtr, HandshakeFailure>> Handshake::call(HandshakeRequest request) const {
  auto req = std::make_shared<HandshakeRequest>(std::move(request));
  return std::async(std::launch::async,
                    platform::log::in_current_span([self = *this, req] { return self.handshake(std::move(*req)); }));
}

// ---- builder ----

HandshakeBuilder& HandshakeBuilder::config(Config c) {
  config_ = std::move(c);
  return *this;
}
HandshakeBuilder& HandshakeBuilder::inbound_service(SharedInboundService s) {
  inbound_ = std::move(s);
  return *this;
}
HandshakeBuilder& HandshakeBuilder::address_book_updater(ChangeSender s) {
  book_ = std::move(s);
  return *this;
}
HandshakeBuilder& HandshakeBuilder::inv_collector(InventorySender s) {
  inv_ = std::move(s);
  return *this;
}
HandshakeBuilder& HandshakeBuilder::our_services(PeerServices s) {
  services_ = s;
  return *this;
}
HandshakeBuilder& HandshakeBuilder::user_agent(std::string s) {
  user_agent_ = std::move(s);
  return *this;
}
HandshakeBuilder& HandshakeBuilder::relay(bool r) {
  relay_ = r;
  return *this;
}
HandshakeBuilder& HandshakeBuilder::latest_chain_tip(LatestChainTip t) {
  tip_ = std::move(t);
  return *this;
}
HandshakeBuilder& HandshakeBuilder::ban_list(BanListReceiver r) {
  bans_.emplace(std::move(r));
  return *this;
}
HandshakeBuilder& HandshakeBuilder::clock(std::shared_ptr<const platform::Clock> c) {
  clock_ = std::move(c);
  return *this;
}

// Only the configuration and the inbound service are required, and a missing configuration is
// reported first. Settings are copied, so the builder can build again, but each result gets its
// own nonce set: two handshakers built separately do not recognise each other's nonces as a
// self-connection.
platform::Result<Handshake, HandshakeBuildError> HandshakeBuilder::build() {
  if (!config_) return platform::err(HandshakeBuildError(handshake_build_error::MissingConfig{}));
  if (!inbound_) return platform::err(HandshakeBuildError(handshake_build_error::MissingInbound{}));
  auto inner = std::make_shared<Handshake::Inner>();
  inner->config = *config_;
  inner->inbound = inbound_;
  if (book_) {
    inner->book = *book_;
  } else {
    // A channel whose receiving half is already gone: every report is dropped.
    inner->book = change_channel(1).first;
  }
  inner->inv = inv_ ? *inv_ : InventorySender(100);
  inner->our_services = services_;
  inner->user_agent = user_agent_;
  inner->relay = relay_;
  inner->tip = tip_;
  if (bans_) inner->bans.emplace(*bans_);
  // Without an injected clock the system clock is used; the choice covers negotiation, the
  // heartbeat and the connection alike.
  inner->clock = clock_ ? clock_ : platform::system_clock();
  inner->parent_span = platform::log::Span::current();
  Handshake h;
  h.inner_ = inner;
  return h;
}

}  // namespace norla_network
