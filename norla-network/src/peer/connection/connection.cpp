/*
 * Runs one peer connection as a state machine on its own thread, fed by a second thread that
 * decodes the peer's messages into a bounded inbox. Each pass of the loop handles at most one
 * event, chosen in a fixed order from peer messages, block advertisements and client requests, and
 * at most one client request waits for its answer at a time. Messages that do not answer that
 * request become requests to the inbound service, whose responses are written back to the peer.
 * One wakeup serves the event sources, so the loop reads its generation before polling them. A
 * failure is stored in the error slot before the client queue closes, and waiting requesters then
 * receive the stored error.
 */
#include "connection.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>

#include "norla_network/peer/compact_relay.hpp"
#include "norla_network/peer/connection_metrics.hpp"
#include "norla_network/peer/inventory_status.hpp"
#include "norla_network/peer/response_handler.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/native_lock.hpp"
#include "platform/random.hpp"

namespace norla_network::peer_detail {

namespace {

constexpr std::string_view kTarget = "norla_network::peer::connection";
// Caps the distinct blocks taken from one getdata; further block entries in the same message are
// skipped without an answer.
constexpr std::size_t kMaxGetDataBlocks = 16;
// Caps the ids put in one outgoing inv. Longer lists are cut off here, not continued in a second
// message.
constexpr std::size_t kMaxAdvertisedIds = 25'000;

using platform::metrics::increment_counter;

// The per-command counters, looked up once per thread, family and command instead of once per message or
// request: the registry's lookup builds and compares the whole label set. `metric` and `cmd` are the static
// names of a family and a command (`command()` of a message, request or response).
void count_command(std::string_view metric, std::string_view cmd) {
  // The maps hold views and not copies, so a key built from a temporary string would dangle after
  // the call.
  thread_local std::unordered_map<std::string_view, std::unordered_map<std::string_view, platform::metrics::Counter>> cache;
  auto& family = cache[metric];
  auto it = family.find(cmd);
  if (it == family.end()) it = family.emplace(cmd, platform::metrics::counter(metric, {{"command", cmd}})).first;
  it->second.increment();
}

// ---- the peer message mailbox between the reader thread and the connection task ----

struct StreamEnd {};
using InboxItem = std::variant<Message, SerializationError, StreamEnd>;

// A few decoded messages may wait here, so the reader does not hand over each one with a context switch;
// a message count and a byte bound keep a fast peer from buffering more than about one large message.
struct Inbox {
  static constexpr std::size_t kMaxItems = 8;
  // Compared with the bytes already queued, not with the sum after adding. With 1,000,000 bytes
  // waiting, a 2,000,000-byte message is still accepted, and the next push then blocks.
  static constexpr std::size_t kMaxBytes = 1 << 20;
  platform::Mutex mu;
  std::condition_variable space;
  std::deque<std::pair<InboxItem, std::size_t>> items GUARDED_BY(mu);
  std::size_t bytes GUARDED_BY(mu) = 0;
  // Goes from false to true once. After that `push` refuses items, which is how the reader learns
  // that it should stop.
  bool closed GUARDED_BY(mu) = false;
  std::stop_source closing;  // requested by `close`, for the reader's waits elsewhere
  // Must be set before the reader thread starts, because `push` calls through it without a check.
  SharedWakeup wake;

  // False once the connection has gone.
  bool push(InboxItem i, std::size_t size) {
    platform::NativeUniqueLock lk(mu);
    // An empty inbox accepts an item of whatever size. Without that case a single message larger
    // than the byte bound would block the reader forever.
    space.wait(lk.native(), [&]() REQUIRES(mu) { return closed || items.empty() || (items.size() < kMaxItems && bytes < kMaxBytes); });
    if (closed) return false;
    const bool was_empty = items.empty();
    items.emplace_back(std::move(i), size);
    bytes += size;
    // Unlocked before the notification, so the woken task does not run straight into a mutex that
    // is still held.
    lk.unlock();
    if (was_empty) wake->notify();  // a non-empty inbox is looked at again before the task waits
    return true;
  }
  // Does not block: an empty result means there is nothing to read now, and the caller goes on to
  // its other sources.
  std::optional<InboxItem> take() {
    std::optional<InboxItem> out;
    {
      platform::MutexLock lk(mu);
      if (items.empty()) return out;
      out = std::move(items.front().first);
      bytes -= items.front().second;
      items.pop_front();
    }
    // One reader thread pushes into this inbox, so waking a single waiter is enough.
    space.notify_one();
    return out;
  }
  bool is_closed() {
    platform::MutexLock lk(mu);
    return closed;
  }
  // Undelivered items are dropped, not drained. A reader blocked in `push` wakes, sees `closed`
  // and returns false.
  void close() {
    {
      platform::MutexLock lk(mu);
      closed = true;
      items.clear();
      bytes = 0;
    }
    space.notify_all();
    // Done without holding the mutex, since stop callbacks run on the thread that requests the
    // stop.
    closing.request_stop();
  }
};

// Reads the peer's messages with the two stages every item passes: counting and failure reports, then the
// inventory report. Stops after the first error or the end of the stream.
void read_stream(FramedReader reader, std::shared_ptr<Inbox> inbox, SharedConnectionInfo info, ChangeSender book,
                 InventorySender collector) {
  // Taken once, before the loop. It is empty for a connection that has no address book address,
  // and then failures are not reported to the book.
  const auto book_addr = info->connected_addr.address_book_addr();
  // Off unless DEBUG is on: a disabled span costs one level check per message.
  constexpr std::string_view kStageTarget = "norla_network::peer::handshake";
  // The peer is no longer live as soon as its stream fails or ends, not when its last answer grows old.
  auto report_failed = [&] {
    if (!book_addr) return;
    // Waits for room, but not after the connection has gone: its close ends the wait.
    AddressBookItem item{request::Change{change::UpdateFailed{canonicalize_socket_addr(*book_addr), info->remote.services}},
                         nullptr};
    (void)book.send(std::move(item), inbox->closing.get_token());
  };
  for (;;) {
    // Three outcomes: a message, an empty value for the end of the stream, or an error. The checks
    // below rely on that split.
    auto next = reader.next();
    if (next.ok() && !next->has_value()) {
      // Closing the connection from our side also ends the stream. That end must not be reported
      // as a failure of the peer.
      if (inbox->is_closed()) return;
      report_failed();
      (void)inbox->push(StreamEnd{}, 0);
      return;
    }
    // The connection closed the stream itself: nothing more to count or report.
    if (!next.ok() && inbox->is_closed()) return;
    InboundStreamItem item =
        next.ok() ? InboundStreamItem(std::move(**next)) : InboundStreamItem(platform::err(std::move(next).error()));
    {
      const platform::log::Span collector_span(platform::log::Level::Debug, kStageTarget, "inbound_ts_collector");
      const platform::log::SpanGuard collecting = collector_span.enter();
      if (item.ok()) {
        count_command("dravo.net.in.messages", command(*item));
      } else {
        increment_counter("norla.net.in.errors", {{"error", serialization_error_label(item.error())}});
        report_failed();
      }
    }
    {
      const platform::log::Span filter_span(platform::log::Level::Debug, kStageTarget, "inventory_filter");
      const platform::log::SpanGuard filtering = filter_span.enter();
      // The item is handed over and given back, so the check and the push below work on the
      // returned value, not on what was read from the stream.
      item = register_inventory_status(std::move(item), info->connected_addr, collector);
    }
    if (!item.ok()) {
      (void)inbox->push(std::move(item).error(), 0);
      return;
    }
    // The size of the frame is charged against the inbox's byte bound, while errors and the stream
    // end are pushed with size 0. A false result means the connection has gone.
    if (!inbox->push(std::move(item).value(), reader.last_frame_bytes())) return;
  }
}

// Kinds other than the two transaction kinds give nothing, and callers use that to skip blocks and
// other entries in a mixed list.
std::optional<UnminedId> unmined_id_of(const InventoryHash& h) {
  if (h.kind != InventoryHash::Kind::Tx && h.kind != InventoryHash::Kind::Wtx) return std::nullopt;
  UnminedId id;
  id.kind = h.kind == InventoryHash::Kind::Tx ? UnminedId::Kind::Legacy : UnminedId::Kind::Witnessed;
  id.id.bytes = h.hash;
  id.auth_digest.bytes = h.auth_digest;
  return id;
}

// The reverse of `unmined_id_of`. A legacy id goes out without its digest, a witnessed id with
// both parts.
InventoryHash inventory_of(const UnminedId& id) {
  if (id.kind == UnminedId::Kind::Legacy) return InventoryHash::tx(id.id);
  return InventoryHash::wtx(norla_chain::transaction::WtxId{id.id, id.auth_digest});
}

// The block of the first available item with hash `h`; missing items and other blocks are skipped.
std::shared_ptr<const norla_chain::block::Block> find_available_block(const std::vector<BlockItem>& items,
                                                                      const BlockHash& h) {
  for (const auto& item : items)
    if (const auto* a = std::get_if<0>(&item.value); a && a->first && a->first->hash() == h) return a->first;
  return nullptr;
}

// Keeps first-seen order and scans the whole list for each insert, so it suits short lists.
// Peer-chosen blocks go through it only up to `kMaxGetDataBlocks` entries.
template <class T>
void insert_unique(std::vector<T>& set, const T& v) {
  if (std::find(set.begin(), set.end(), v) == set.end()) set.push_back(v);
}

// An inv or getdata names up to 50,000 ids of the peer's choosing: duplicates are found through a hash keyed
// per process, so neither a linear scan per entry nor chosen collisions make the pass quadratic.
const std::uint64_t kIdHashKey = platform::os_random_u64();
struct UnminedIdHash {
  std::size_t operator()(const UnminedId& id) const noexcept {
    std::uint64_t a, b;
    std::memcpy(&a, id.id.bytes.data(), 8);
    std::memcpy(&b, id.auth_digest.bytes.data(), 8);
    // The digest counts for witnessed ids alone, so a legacy id hashes by its transaction id. The
    // shifts and multiplications that follow spread the input bits over the word, as a hash table
    // may pick its bucket from just a few of them.
    std::uint64_t v = (a ^ kIdHashKey) + (id.kind == UnminedId::Kind::Witnessed ? b * 0x9E3779B97F4A7C15ull : 0);
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(v ^ (v >> 31));
  }
};

// Each id once, in first-seen order.
class DistinctIds {
 public:
  void add(const UnminedId& id) {
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  // Moves the list out but leaves `seen_` filled, so the object is finished after this call: an id
  // added before would be skipped if added again.
  std::vector<UnminedId> take() { return std::move(ids_); }
  bool empty() const { return ids_.empty(); }

 private:
  std::unordered_set<UnminedId, UnminedIdHash> seen_;
  std::vector<UnminedId> ids_;
};

}  // namespace

namespace {

// Apart from the constructor, the methods run on the connection's thread, so the members need no
// lock. In `AwaitingResponse`, `awaiting_` and `request_timer_` are both set. `Failed` is final:
// the loop returns on its next pass.
class Connection {
 public:
  // `p_` is declared first and therefore initialised first. The later initialisers read from it,
  // so moving its declaration down would make them use an unconstructed member.
  Connection(ConnectionParts parts, SharedWakeup wake)
      : p_(std::move(parts)),
        wake_(std::move(wake)),
        writer_(p_.stream, p_.codec),
        inbox_(std::make_shared<Inbox>()),
        attribution_(p_.info->connected_addr.transient_addr()),
        peer_label_(p_.info->connected_addr.transient_addr_label()) {
    // The wakeup is connected to the inbox, the client queue and the advertisement queue before
    // the reader starts, so no early message arrives without a way to wake the loop.
    inbox_->wake = wake_;
    p_.client_receiver.watch(wake_);
    {
      platform::MutexLock lk(p_.adverts->mu);
      p_.adverts->receiver_wake = wake_;
    }
    // A reader passed in by the caller is continued. Otherwise a new one is made on the same
    // stream and codec.
    auto reader = p_.reader ? std::move(p_.reader) : std::make_shared<FramedReader>(p_.stream, p_.codec);
    // The thread receives its own handles and no pointer to this object. What it shares with the
    // connection is the inbox, the stream and the other handles copied here.
    reader_ = TaskHandle::spawn([reader, inbox = inbox_, info = p_.info, book = p_.address_book,
                                 inv = p_.inv_collector](const std::atomic<bool>&) mutable {
      read_stream(std::move(*reader), std::move(inbox), std::move(info), std::move(book), std::move(inv));
    });
  }

  // The order matters: requesters are answered first, then the inbox and the stream are closed,
  // which frees a reader blocked in a push or a read, and the join comes last. Joining earlier
  // could wait forever.
  ~Connection() {
    // If an error was stored earlier, that one is kept and sent on. `ConnectionDropped` reaches
    // clients only when nothing had failed before.
    fail_with(SharedPeerError(PeerError(PeerError::Kind::ConnectionDropped)));
    erase_state_metrics();
    p_.connection_tracker.reset();
    inbox_->close();
    p_.stream->close();
    {
      platform::MutexLock lk(p_.adverts->mu);
      // The advertisement queue is shared and can outlive this object, so it must not keep the
      // wakeup or entries that nobody will take.
      p_.adverts->receiver_wake.reset();
      p_.adverts->items.clear();
    }
    reader_ = TaskHandle();  // joins the reader, which the closed stream has woken
  }

  // Returns when aborted or once the state is `Failed`. Handling one event and then starting over
  // makes the order of the checks a priority order, looked at afresh after each event.
  void run(const std::atomic<bool>& aborted) {
    if (p_.info->compact_blocks) {
      // After a failed send the state is already `Failed`, so the first pass of the loop below
      // ends the connection.
      if (auto e = send_message(Message(msg::SendCompact{true, 1}))) shutdown(SharedPeerError(std::move(*e)));
    }
    for (;;) {
      // Each connection has a thread of its own, which the scheduler preempts: no cooperative yield here.
      if (aborted) return;
      relay_.expire_relay_cache(p_.clock->now());
      // Bounds the waits below, so that a cached relay entry expires on time and gives its permit
      // back even when the peer and the clients are silent. With an empty cache there is no such
      // limit.
      const std::optional<Instant> relay_deadline =
          relay_.empty() ? std::nullopt : std::optional<Instant>(relay_.relay_cache_deadline(p_.clock->now()));
      // Sets the plain state label again, which removes the suffix that the previous event may
      // have added.
      update_state_metrics();
      if (state_ == State::Failed) {
        BRELM_ASSERT(p_.error_slot.try_get_error().has_value(),
                     "closing connections must call fail_with() or shutdown() to set the error slot");
        return;
      }
      // Read before the sources are polled. A notification that comes after a source was found
      // empty changes the generation, so the wait below returns instead of sleeping through it.
      const auto seen = wake_->generation();
      // Comes ahead of the cancel and timeout checks, so an answer that is already complete is
      // delivered even if its timer has just run out.
      if (state_ == State::AwaitingResponse && std::holds_alternative<handler::Finished>(awaiting_->handler)) {
        deliver_finished();
        continue;
      }
      if (state_ == State::AwaitingRequest) {
        if (auto item = inbox_->take()) {
          on_peer_item(std::move(*item), false);
          continue;
        }
        if (auto advert = take_advert()) {
          announce_block(std::move(*advert));
          continue;
        }
        // Separates a queue that is empty for now from one whose client side has gone. The latter
        // ends the connection.
        bool ended = false;
        if (auto req = p_.client_receiver.try_next(ended)) {
          dispatch_client_request(std::move(*req));
          continue;
        }
        if (ended) {
          shutdown(SharedPeerError(PeerError(PeerError::Kind::ClientDropped)));
          continue;
        }
        wake_->wait(*p_.clock, seen, relay_deadline);
        continue;
      }
      // Waiting for the answer: cancellation, then the timer, then the peer, then advertisements.
      BRELM_ASSERT(request_timer_.has_value(), "timeout must be set while awaiting response");
      // The peer is not told. If its answer still arrives, it is handled as an unsolicited
      // message. Resetting `awaiting_` also releases the relay permit a compact block handler
      // holds.
      if (awaiting_->tx.is_canceled()) {
        clear_pending_relay();
        awaiting_.reset();
        state_ = State::AwaitingRequest;
        continue;
      }
      if (p_.clock->now() >= *request_timer_) {
        on_request_timeout();
        continue;
      }
      // The client queue is not polled in this state, so later requests stay queued until the
      // current one is finished.
      if (auto item = inbox_->take()) {
        on_peer_item(std::move(*item), true);
        continue;
      }
      if (auto advert = take_advert()) {
        announce_block(std::move(*advert));
        continue;
      }
      // Sleeps until the earlier of the two deadlines: with the request due in 20 s and a relay
      // entry expiring in 5 s, the loop wakes after 5 s, expires the entry and waits again.
      wake_->wait(*p_.clock, seen, relay_deadline ? std::min(*relay_deadline, *request_timer_) : *request_timer_);
    }
  }

 private:
  enum class State : std::uint8_t { AwaitingRequest, AwaitingResponse, Failed };
  // The request in flight: the handler that collects the answer and the sender that must be given
  // the result.
  struct Awaiting {
    ResponseHandler handler;
    MustUseClientResponseSender tx;
  };

  // ---- state metrics ----

  std::string state_label() const {
    switch (state_) {
      case State::AwaitingRequest: return "AwaitingRequest";
      case State::AwaitingResponse: return "AwaitingResponse(" + handler_text(awaiting_->handler) + ")";
      case State::Failed: return "Failed";
    }
    return "Failed";
  }
  // The gauge counts connections by label, and this connection is counted under exactly one.
  // `extra` is appended after "::", so a served request shows the state followed by the step it
  // has reached.
  void update_state_metrics(std::optional<std::string> extra = std::nullopt) {
    std::string t = state_label();
    if (extra) t += "::" + *extra;
    // An unchanged label must return early, because the code below would otherwise look up and
    // move the gauge for nothing.
    if (last_peer_state_ == t) return;
    const auto next = state_gauge(t);
    if (last_peer_state_) {
      // One step, so a scrape never counts the connection twice or not at all.
      platform::metrics::move_gauge(state_gauge(*last_peer_state_), next);
    } else {
      next.add(1);
    }
    last_peer_state_ = std::move(t);
  }
  // Forgetting the label after subtracting makes a second call harmless; the connection is taken
  // off the gauge once.
  void erase_state_metrics() {
    if (!last_peer_state_) return;
    state_gauge(*last_peer_state_).add(-1);
    last_peer_state_.reset();
  }
  // The state gauge of `t`, looked up once per connection and state: a served block passes four states.
  platform::metrics::Gauge state_gauge(const std::string& t) {
    auto it = state_gauges_.find(t);
    if (it == state_gauges_.end())
      it = state_gauges_.emplace(t, platform::metrics::gauge("norla.net.connection.state", {{"command", t}})).first;
    return it->second;
  }

  // ---- failure ----

  void clear_pending_relay() {
    // The state is shared with the reader's side, which decodes block transactions according to
    // `pending`, hence the lock. Without shared state both helpers do nothing.
    if (!p_.compact_relay_state) return;
    platform::WriterLock lk(p_.compact_relay_state->lock);
    p_.compact_relay_state->pending.reset();
  }

  void publish_pending_relay(PendingBlockTransactions p) {
    if (!p_.compact_relay_state) return;
    platform::WriterLock lk(p_.compact_relay_state->lock);
    p_.compact_relay_state->pending = std::move(p);
  }

  // Gives up relay permits as soon as a failure begins. The `Nil` put in place of the handler does
  // not reach the requester: both callers go on to fail the connection, which sends the error
  // instead.
  void discard_relay_work() {
    clear_pending_relay();
    relay_.clear_relay_cache();
    if (awaiting_ && std::holds_alternative<handler::CompactBlock>(awaiting_->handler))
      awaiting_->handler = handler::Finished{NetworkResponse(rsp::Nil{})};  // releases its permit now
  }

  // Does not touch the write side of the stream; `shutdown` is the variant that closes it first.
  // The first stored error wins, so `e` may be replaced before it is sent to the waiting, the
  // half-dispatched and the queued requests.
  void fail_with(SharedPeerError e) {
    discard_relay_work();
    // The error is stored before the queue closes, so a client that sees the closed queue finds the cause.
    if (auto already = p_.error_slot.try_update_error(e)) e = already->stored_error;
    p_.client_receiver.close();
    // Remembered before the state changes, because the sender in `awaiting_` must get the error
    // exactly when a request was in flight.
    const bool was_awaiting = state_ == State::AwaitingResponse;
    state_ = State::Failed;
    if (was_awaiting && awaiting_) {
      (void)awaiting_->tx.send(platform::err(e));
      awaiting_.reset();
    }
    // A request that is being dispatched has left the queue but is not yet in `awaiting_`. Its
    // sender is found here.
    if (pending_tx_) {
      (void)pending_tx_->send(platform::err(e));
      pending_tx_.reset();
    }
    request_timer_.reset();
    update_state_metrics();
    while (auto r = p_.client_receiver.close_and_flush_next()) (void)r->tx.send(platform::err(e));
  }

  // Ends our sending side before clients are told. The relay work is discarded again inside
  // `fail_with`, where nothing is left of it.
  void shutdown(SharedPeerError e) {
    discard_relay_work();
    close_sender();
    fail_with(std::move(e));
  }

  // ---- sending ----

  void close_sender() {
    // Several failures can follow one another, and the write side is shut down just for the first.
    if (sender_closed_) return;
    sender_closed_ = true;
    writer_.shutdown_write();
  }

  // Asked again for each gated send, since the minimum version and the ban list can change while
  // the connection lives. Without an attributed address or a ban list, the version check alone
  // decides.
  bool gate_open() {
    if (p_.info->negotiated_version < p_.minimum_peer_version.current()) return false;
    if (attribution_ && p_.ban_list) {
      const BanSnapshot bans = p_.ban_list->borrow();
      if (bans && ip_is_banned(*bans, IpAddr::of(canonicalize_socket_addr(*attribution_)), p_.clock->now())) return false;
    }
    return true;
  }

  // `extra` can shorten the time for a send but not extend it: the earlier of `extra` and now plus
  // `SEND_TIMEOUT` applies. An empty result means success.
  std::optional<PeerError> send_with_deadline(const Message& m, std::optional<Instant> extra) {
    Instant deadline = p_.clock->now() + SEND_TIMEOUT;
    if (extra && *extra < deadline) deadline = *extra;
    // Counted before the write, so the counter includes messages whose send fails.
    count_command("dravo.net.out.messages", command(m));
    auto r = writer_.send(m, deadline);
    if (r.ok()) return std::nullopt;
    const auto& e = r.error();
    // A deadline that ran out surfaces as an I/O error inside the serialization error. It is
    // picked out so that callers see a send timeout and not a broken stream.
    if (e.kind() == norla_chain::SerializationErrorKind::Io && e.io_error() && is_deadline_elapsed(*e.io_error()))
      return PeerError(PeerError::Kind::ConnectionSendTimeout);
    return PeerError::serialization(e);
  }
  // The ungated form, used for the opening sendcompact, pongs and answers to the peer. Client
  // requests and our own block announcements take the gated form below.
  std::optional<PeerError> send_message(const Message& m) { return send_with_deadline(m, std::nullopt); }
  std::optional<PeerError> send_message_gated(const Message& m, PeerError refusal,
                                              std::optional<Instant> deadline = std::nullopt) {
    // When the gate is closed nothing is written, and the caller's own `refusal` is returned.
    if (!gate_open()) return refusal;
    return send_with_deadline(m, deadline);
  }

  // ---- client requests ----

  std::optional<BlockAdvert> take_advert() {
    platform::MutexLock lk(p_.adverts->mu);
    if (p_.adverts->items.empty()) return std::nullopt;
    auto a = std::move(p_.adverts->items.front());
    p_.adverts->items.pop_front();
    return a;
  }

  // Sends the message for a request and returns the handler for its answer. An error returned here
  // shuts the connection down. An error wrapped in a `Finished` handler fails this one request and
  // leaves the connection usable.
  platform::Result<ResponseHandler, PeerError> start_request(const NetworkRequest& q) {
    const PeerError dropped(PeerError::Kind::ConnectionDropped);
    auto gated = [&](Message m, ResponseHandler h) -> platform::Result<ResponseHandler, PeerError> {
      if (auto e = send_message_gated(m, dropped)) return platform::err(std::move(*e));
      return h;
    };
    auto blocks = [&](std::vector<BlockHash> hashes) -> platform::Result<ResponseHandler, PeerError> {
      // A lone hash can take the compact path. A request for several blocks goes out as one
      // getdata, even when one of them is in the relay cache.
      if (hashes.size() == 1 && relay_.relay_cache_matches(hashes[0])) {
        if (!gate_open()) return platform::err(dropped);
        return fetch_compact_block(hashes[0]);
      }
      msg::GetData gd;
      for (const auto& h : hashes) gd.items.push_back(InventoryHash::block(h));
      return gated(Message(std::move(gd)), handler::BlocksByHash{std::move(hashes), {}, 0});
    };
    return std::visit(
        [&](const auto& r) -> platform::Result<ResponseHandler, PeerError> {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, req::Peers>) {
            // With cached addresses the request is answered locally and no message is sent.
            if (!p_.cached_addrs.empty())
              return ResponseHandler(handler::Finished{
                  NetworkResponse(rsp::Peers{draw_cached_addrs(p_.cached_addrs, nullptr, PEERS_RESPONSE_DRAW)})});
            return gated(Message(msg::GetAddr{}), handler::Peers{});
          } else if constexpr (std::is_same_v<T, req::Ping>) {
            // Read before the send, so the time kept by the handler includes the time spent
            // writing the ping.
            const Instant sent_at = p_.clock->now();
            return gated(Message(msg::Ping{r.nonce}), handler::Ping{r.nonce, sent_at});
          } else if constexpr (std::is_same_v<T, req::BlocksByHash>) {
            std::vector<BlockHash> set;
            // Both the getdata and the handler's list are built from the distinct hashes. A
            // request for the same block twice shrinks to one hash and can then use the compact
            // path.
            for (const auto& h : r.hashes) insert_unique(set, h);
            return blocks(std::move(set));
          } else if constexpr (std::is_same_v<T, req::BlockDownload>) {
            return blocks({r.hash});
          } else if constexpr (std::is_same_v<T, req::TransactionsById>) {
            DistinctIds distinct;
            for (const auto& id : r.ids) distinct.add(id);
            std::vector<UnminedId> set = distinct.take();
            msg::GetData gd;
            // Must be filled before `set` is moved into the handler on the next line.
            for (const auto& id : set) gd.items.push_back(inventory_of(id));
            return gated(Message(std::move(gd)), handler::TransactionsById{std::move(set), {}});
          } else if constexpr (std::is_same_v<T, req::FindBlocks>) {
            return gated(Message(msg::GetBlocks{r.known_blocks, r.stop}), handler::FindBlocks{});
          } else if constexpr (std::is_same_v<T, req::FindHeaders>) {
            return gated(Message(msg::GetHeaders{r.known_blocks, r.stop}), handler::FindHeaders{});
          } else if constexpr (std::is_same_v<T, req::PushTransaction>) {
            // No answer is expected from the peer, so the handler starts out finished and the next
            // pass of the loop delivers `Nil`.
            return gated(Message(msg::Tx{r.tx}), handler::Finished{NetworkResponse(rsp::Nil{})});
          } else if constexpr (std::is_same_v<T, req::AdvertiseTransactionIds>) {
            msg::Inv inv;
            for (const auto& id : r.ids) {
              // Given 30,000 ids, the first 25,000 are sent and the rest are left out; the
              // requester still gets `Nil`.
              if (inv.items.size() == kMaxAdvertisedIds) break;
              inv.items.push_back(inventory_of(id));
            }
            return gated(Message(std::move(inv)), handler::Finished{NetworkResponse(rsp::Nil{})});
          } else if constexpr (std::is_same_v<T, req::MempoolTransactionIds>) {
            return gated(Message(msg::Mempool{}), handler::MempoolTransactionIds{});
          } else if constexpr (std::is_same_v<T, req::AdvertiseBlock> || std::is_same_v<T, req::AdvertiseBlockToAll>) {
            // These block advertisements have a queue of their own, read by `take_advert`.
            // Arriving here fails the request without a word to the peer.
            return ResponseHandler(handler::Finished{
                LocalResult(platform::err(PeerError(PeerError::Kind::AdvertRequiresDedicatedService)))});
          } else if constexpr (std::is_same_v<T, req::PollPeerSet>) {
            return ResponseHandler(handler::Finished{NetworkResponse(rsp::Nil{})});
          } else {
            return ResponseHandler(
                handler::Finished{LocalResult(platform::err(PeerError(PeerError::Kind::InboundOnlyRequest)))});
          }
        },
        q);
  }

  // A compact fetch waits until its own `answer_by`, which can lie before the overall deadline.
  // Without an explicit deadline, a request for three blocks gets `MULTI_BLOCK_REQUEST_TIMEOUT`
  // and one for a single block `REQUEST_TIMEOUT`.
  Instant request_deadline_timer(const ResponseHandler& h, std::optional<Instant> d) const {
    const Instant now = p_.clock->now();
    if (const auto* c = std::get_if<handler::CompactBlock>(&h)) return c->answer_by;
    if (const auto* b = std::get_if<handler::BlocksByHash>(&h); b && !d && b->pending_hashes.size() > 1)
      return now + MULTI_BLOCK_REQUEST_TIMEOUT;
    return d ? *d : now + REQUEST_TIMEOUT;
  }

  void dispatch_client_request(InProgressClientRequest q) {
    const std::string_view cmd = command(q.request);
    // Checked before anything is written, so a request whose client has gone costs no traffic and
    // the state stays unchanged.
    if (q.tx.is_canceled()) {
      increment_counter("peer.canceled", {});
      count_command("norla.net.out.requests.canceled", cmd);
      update_state_metrics("Out::Req::Canceled::" + std::string(cmd));
      return;
    }
    count_command("norla.net.out.requests", cmd);
    update_state_metrics("Out::Req::" + std::string(cmd));
    // Parked in a member while the request is started, so that `fail_with` can find and answer it.
    pending_tx_.emplace(std::move(q.tx));
    BRELM_ASSERT(state_ == State::AwaitingRequest, "requests are dispatched only while awaiting one");
    auto h = start_request(q.request);
    if (state_ == State::Failed) return;  // the requester was answered by the failure
    MustUseClientResponseSender tx = std::move(*pending_tx_);
    pending_tx_.reset();
    // Set by `fetch_compact_block`. It is cleared here, before the error branch can return, so it
    // cannot carry over to another request.
    const auto deadline = next_request_deadline_;
    next_request_deadline_.reset();
    if (!h.ok()) {
      // The requester gets its error first. By the time `shutdown` runs, this sender is in neither
      // `pending_tx_` nor `awaiting_`, so it is not answered twice.
      SharedPeerError e(std::move(h).error());
      (void)tx.send(platform::err(e));
      shutdown(e);
      return;
    }
    request_timer_ = request_deadline_timer(h.value(), deadline);
    // Lets a cancellation wake the loop, which would otherwise notice it at the next message or at
    // the deadline.
    tx.watch_cancel(wake_);
    awaiting_.emplace(Awaiting{std::move(h).value(), std::move(tx)});
    state_ = State::AwaitingResponse;
  }

  // Takes the request out and resets the state before sending, so the connection is ready for the
  // next request when the client gets its answer. An error result fails the request alone.
  void deliver_finished() {
    auto a = std::move(*awaiting_);
    awaiting_.reset();
    state_ = State::AwaitingRequest;
    auto& f = std::get<handler::Finished>(a.handler);
    if (f.result.ok()) {
      NetworkResponse r = std::move(f.result).value();
      count_command("norla.net.in.responses", command(r));
      // With compact blocks negotiated, the same items are delivered under another response type,
      // which lets the receiver tell them from an ordinary block answer.
      if (auto* b = std::get_if<rsp::Blocks>(&r); b && p_.info->compact_blocks) r = rsp::EarlyBlocks{std::move(b->items)};
      (void)a.tx.send(std::move(r));
    } else {
      (void)a.tx.send(platform::err(SharedPeerError(std::move(f.result).error())));
    }
  }

  void on_request_timeout() {
    if (const auto* c = std::get_if<handler::CompactBlock>(&awaiting_->handler)) {
      // Both values are copied first, because falling back replaces the handler that `c` points
      // into.
      const Instant d = c->deadline;
      const BlockHash h = c->reconstruction.compact->header->hash();
      fall_back_to_full_block(d, h);
      return;
    }
    const PeerError timeout(PeerError::Kind::ConnectionReceiveTimeout);
    auto a = std::move(*awaiting_);
    awaiting_.reset();
    // Among the timeouts handled here, a missed ping costs the whole connection; the other
    // requests fail by themselves and the connection stays open.
    if (std::holds_alternative<handler::Ping>(a.handler)) {
      // An unanswered ping fails the connection.
      state_ = State::Failed;
      (void)a.tx.send(platform::err(SharedPeerError(timeout)));
      // `awaiting_` is already empty and its sender has been used, so this call finds no second
      // requester to answer.
      shutdown(SharedPeerError(timeout));
      return;
    }
    state_ = State::AwaitingRequest;
    // Blocks that did arrive are not thrown away. If three of five came in time, the answer is a
    // success with those three, and the other two are not mentioned in it.
    if (auto* b = std::get_if<handler::BlocksByHash>(&a.handler); b && !b->blocks.empty()) {
      std::vector<BlockItem> items;
      for (const auto& blk : b->blocks) items.push_back(BlockItem::available(blk, attribution_));
      (void)a.tx.send(NetworkResponse(rsp::Blocks{std::move(items)}));
      return;
    }
    (void)a.tx.send(platform::err(SharedPeerError(timeout)));
  }

  // ---- peer messages ----

  void on_peer_item(InboxItem item, bool awaiting) {
    // An error or a stream end is the last item the reader pushes, so the connection shuts down in
    // either case. Only I/O errors are logged from here.
    if (auto* e = std::get_if<SerializationError>(&item)) {
      if (e->kind() == norla_chain::SerializationErrorKind::Io)
        platform::log::info(kTarget, "peer connection failed, closing it", {{"addr", peer_label_}, {"error", e->message()}});
      shutdown(SharedPeerError(PeerError::serialization(std::move(*e))));
      return;
    }
    if (std::holds_alternative<StreamEnd>(item)) {
      platform::log::info(kTarget, "peer closed the connection", {{"addr", peer_label_}});
      shutdown(SharedPeerError(PeerError(PeerError::Kind::ConnectionClosed)));
      return;
    }
    Message m = std::move(std::get<Message>(item));
    if (!awaiting) {
      treat_unsolicited_message(std::move(m));
      return;
    }
    update_state_metrics("Out::Rsp::" + std::string(command(m)));
    // Noted before the handler runs, to detect below that it has left the compact stage. The
    // decoder must then stop expecting block transactions.
    const bool was_compact = std::holds_alternative<handler::CompactBlock>(awaiting_->handler);
    auto back = interpret_message(awaiting_->handler, std::move(m), p_.cached_addrs, attribution_, p_.clock->now());
    update_state_metrics();
    if (was_compact && !std::holds_alternative<handler::CompactBlock>(awaiting_->handler)) clear_pending_relay();
    // A message the handler does not use comes back and is treated like one that arrived while
    // idle. Block transactions for a pending compact block reach `accept_block_transactions` by
    // this route.
    if (back) treat_unsolicited_message(std::move(*back));
  }

  // Some messages are dealt with inside the visitor; the others are turned into a request that is
  // passed to the inbound service after the visit.
  void treat_unsolicited_message(Message m) {
    const platform::log::Span span = platform::log::info_span(kTarget, "msg_as_req", {{"msg", command(m)}});
    const platform::log::SpanGuard entered = span.enter();
    update_state_metrics("In::Msg::" + std::string(command(m)));
    std::optional<NetworkRequest> request = std::visit(
        [&](auto& v) -> std::optional<NetworkRequest> {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, msg::Version> || std::is_same_v<T, msg::Verack>) {
            fail_with(SharedPeerError(PeerError(PeerError::Kind::DuplicateHandshake)));
          } else if constexpr (std::is_same_v<T, msg::Ping>) {
            if (auto e = send_message(Message(msg::Pong{v.nonce}))) shutdown(SharedPeerError(std::move(*e)));
          } else if constexpr (std::is_same_v<T, msg::GetAddr>) {
            return NetworkRequest(req::Peers{});
          } else if constexpr (std::is_same_v<T, msg::Addr>) {
            (void)draw_cached_addrs(p_.cached_addrs, &v.addrs, 0);
          } else if constexpr (std::is_same_v<T, msg::GetBlocks>) {
            return NetworkRequest(req::FindBlocks{v.known_blocks, v.stop});
          } else if constexpr (std::is_same_v<T, msg::GetHeaders>) {
            return NetworkRequest(req::FindHeaders{v.known_blocks, v.stop});
          } else if constexpr (std::is_same_v<T, msg::Inv>) {
            // An inv with exactly one entry, a block, is a block announcement. In longer lists
            // block entries are skipped: two blocks and one transaction lead to an advertisement
            // of that transaction alone.
            if (v.items.size() == 1 && v.items[0].kind == InventoryHash::Kind::Block)
              return NetworkRequest(req::AdvertiseBlock{BlockHash{v.items[0].hash}, attribution_});
            DistinctIds ids;
            for (const auto& i : v.items)
              if (auto id = unmined_id_of(i)) ids.add(*id);
            if (!ids.empty()) return NetworkRequest(req::AdvertiseTransactionIds{ids.take(), attribution_});
          } else if constexpr (std::is_same_v<T, msg::GetData>) {
            std::vector<BlockHash> blocks;
            DistinctIds txs;
            for (const auto& i : v.items) {
              if (i.kind == InventoryHash::Kind::Block) {
                // Once 16 distinct blocks are collected, a further hash is ignored. Repeats of a
                // block do not use up the limit.
                if (blocks.size() < kMaxGetDataBlocks) insert_unique(blocks, BlockHash{i.hash});
              } else if (auto id = unmined_id_of(i)) {
                if (blocks.empty()) txs.add(*id);  // transactions are asked for only when no block is
              }
            }
            // Blocks win over transactions, wherever they stand. For a transaction, a block and
            // another transaction, the first is collected and then dropped, the last is not
            // collected, and the block is asked for.
            if (!blocks.empty()) return NetworkRequest(req::BlocksByHash{std::move(blocks)});
            if (!txs.empty()) return NetworkRequest(req::TransactionsById{txs.take()});
          } else if constexpr (std::is_same_v<T, msg::Tx>) {
            return NetworkRequest(req::PushTransaction{v.tx, attribution_});
          } else if constexpr (std::is_same_v<T, msg::Mempool>) {
            return NetworkRequest(req::MempoolTransactionIds{});
          } else if constexpr (std::is_same_v<T, msg::SendCompact>) {
            // The latest message decides: one without the high-bandwidth flag, or with a version
            // other than 1, switches compact announcements off again.
            peer_high_bandwidth_ = p_.info->compact_blocks && v.high_bandwidth && v.version == 1;
          } else if constexpr (std::is_same_v<T, msg::CompactBlock>) {
            receive_compact_block(v.block);
          } else if constexpr (std::is_same_v<T, msg::BlockTransactions>) {
            accept_block_transactions(std::move(v.response));
          } else if constexpr (std::is_same_v<T, msg::GetBlockTransactions>) {
            serve_block_transactions(v.request);
          }
          // pong, reject, headers, block, notfound and the filter messages: nothing to do.
          return std::nullopt;
        },
        m);
    if (request) serve_inbound_request(std::move(*request));
  }

  // ---- compact block relay, receiving side ----

  std::optional<NetworkResponse> ask_inbound(const NetworkRequest& r, Instant deadline) {
    // Blocks the connection's thread until the service answers. An error and an answer past the
    // deadline both come back empty, so relay steps treat them as a refusal and do not go through
    // the overload handling.
    auto a = p_.inbound->call(r, deadline);
    if (!a.ok() || p_.clock->now() > deadline) return std::nullopt;
    return std::move(a).value();
  }
  // The relay checks take `Nil` as approval. A missing answer or another response counts as a no.
  static bool is_nil(const std::optional<NetworkResponse>& r) { return r && std::holds_alternative<rsp::Nil>(*r); }

  void register_available_block(const BlockHash& h) {
    if (attribution_ && p_.relay_inventory)
      (void)p_.inv_collector.send(InventoryChange{InventoryStatus::Available, {InventoryHash::block(h)}, *attribution_});
  }

  // An announcement is admitted if no other is held, the spacing has passed, the service accepts
  // the header and a permit is free. Otherwise it is passed on as a plain block advertisement. The
  // admitted block is kept until a client asks for it.
  void receive_compact_block(const std::shared_ptr<const CompactBlock>& c) {
    if (!p_.info->compact_blocks) return;
    const Instant now = p_.clock->now();
    relay_.expire_relay_cache(now);
    const BlockHash h = c->header->hash();
    // Done even when the block is not admitted, as the peer evidently has it. `announce_block`
    // then does not send it back in compact form.
    relay_.remember_announcement(h);
    const bool spaced = !relay_.last_admission || now - *relay_.last_admission >= ADMISSION_SPACING;
    // The cheap local conditions stand first, so a peer that announces too often does not cause a
    // call to the service for the header.
    if (!relay_.received && spaced && is_nil(ask_inbound(req::CheckCompactHeader{c}, now + INBOUND_CALL_LIMIT))) {
      if (RelayPermit permit = try_admission_permit()) {
        register_available_block(h);
        // Uses a fresh clock reading, since the header check may already have used up to
        // `INBOUND_CALL_LIMIT`.
        if (!is_nil(ask_inbound(req::AdvertiseCompactBlock{h, attribution_}, p_.clock->now() + INBOUND_CALL_LIMIT)))
          return;  // refused: the permit goes back, nothing else happens
        increment_counter("norla.net.compact_block.admitted", {});
        const Instant at = p_.clock->now();
        relay_.last_admission = at;
        // The permit now belongs to the cache entry and goes back when the entry is dropped. The
        // lifetime runs from after the service calls, not from the arrival of the message.
        relay_.received = RelayCache::Received{at + RELAY_ENTRY_LIFETIME, c, std::move(permit)};
        return;
      }
    }
    // Not admitted: a plain announcement of the block.
    register_available_block(h);
    serve_inbound_request(NetworkRequest(req::AdvertiseBlock{h, attribution_}));
  }

  std::optional<PeerError> send_gated_until(const Message& m, Instant deadline) {
    // With the deadline reached, nothing is written and the caller gets a send timeout.
    if (p_.clock->now() >= deadline) return PeerError(PeerError::Kind::ConnectionSendTimeout);
    return send_message_gated(m, PeerError(PeerError::Kind::ConnectionDropped), deadline);
  }

  // The gate is checked again because the service calls before this point take time, in which the
  // peer may have been banned or fallen below the minimum version.
  platform::Result<ResponseHandler, PeerError> serve_rebuilt(std::shared_ptr<const norla_chain::block::Block> b) {
    if (!gate_open()) return platform::err(PeerError(PeerError::Kind::ConnectionDropped));
    std::vector<BlockItem> items{BlockItem::available(std::move(b), attribution_)};
    return ResponseHandler(handler::Finished{NetworkResponse(rsp::Blocks{std::move(items)})});
  }

  // Null tells the caller to fetch the full block. `permit` is taken by value, so it is released
  // on the failing paths and moved into the cache on success.
  std::shared_ptr<const norla_chain::block::Block> recover_and_check(const Reconstruction& r, const BlockTransactions& t,
                                                                      RelayPermit permit, Instant deadline) {
    auto block = recover(r, t);
    if (!block.ok()) return nullptr;
    if (!is_nil(ask_inbound(req::CheckCompactBlock{block.value()}, deadline))) return nullptr;
    increment_counter("norla.net.compact_block.rebuilt", {});
    // Keeps the checked block, so another request for it during `RELAY_ENTRY_LIFETIME` is served
    // from memory.
    relay_.rebuilt = RelayCache::Rebuilt{p_.clock->now() + RELAY_ENTRY_LIFETIME, block.value(), std::move(permit)};
    return block.value();
  }

  // Tries, in this order, the rebuilt block, a rebuild from transactions the service has, a
  // request to the peer for the missing ones, and the full block. A failed rebuild step drops
  // through to the next choice instead of failing the request.
  platform::Result<ResponseHandler, PeerError> fetch_compact_block(const BlockHash& h) {
    const Instant d = p_.clock->now() + FETCH_DEADLINE;
    // Picked up by `dispatch_client_request` as the request's timer. One deadline covers the whole
    // fetch, so a fallback does not start the time over.
    next_request_deadline_ = d;
    relay_.expire_relay_cache(p_.clock->now());
    if (relay_.rebuilt && relay_.rebuilt->block->hash() == h) return serve_rebuilt(relay_.rebuilt->block);
    if (relay_.received && relay_.received->compact->header->hash() == h) {
      // The entry is used up by this attempt. Should rebuilding fail, the next request for the
      // block does not try the same announcement again.
      auto entry = std::move(*relay_.received);
      relay_.received.reset();
      auto answer = ask_inbound(req::CompactBlockTransactions{entry.compact}, d);
      if (auto* candidates = answer ? std::get_if<rsp::CompactBlockTransactions>(&*answer) : nullptr) {
        auto r = reconstruct(entry.compact, candidates->transactions);
        if (r.ok()) {
          const auto missing = missing_indexes(r.value());
          if (missing.empty()) {
            if (auto b = recover_and_check(r.value(), BlockTransactions{h, {}}, std::move(entry.permit), d))
              return serve_rebuilt(std::move(b));
          } else {
            const std::size_t slots = r.value().transactions.size();
            // Asks for single transactions only if fewer than half of them, rounded up, are
            // missing. With 10 slots up to 4 may be missing, with 7 up to 3, and a block with one
            // slot goes straight to the full download.
            if (missing.size() < slots - slots / 2) {
              // The reader thread decodes the answer as soon as it comes, which can be before this send returns:
              // the codec must already expect it, or it drops the blocktxn as unasked for.
              const Instant answer_by = std::min(p_.clock->now() + COMPACT_BLOCK_REQUEST_TIMEOUT, d);
              publish_pending_relay(PendingBlockTransactions{h, missing.size(), answer_by});
              if (auto e = send_gated_until(Message(msg::GetBlockTransactions{BlockTransactionsRequest{h, missing}}), d)) {
                // The request did not go out, so no answer may stay registered as expected.
                clear_pending_relay();
                return platform::err(std::move(*e));
              }
              // The permit moves into the handler, so replacing or destroying the handler releases
              // it.
              return ResponseHandler(handler::CompactBlock{std::move(r).value(), std::move(entry.permit), d, answer_by});
            }
          }
        }
      }
    }
    // Full-block fallback.
    if (auto e = send_gated_until(Message(msg::GetData{{InventoryHash::block(h)}}), d)) return platform::err(std::move(*e));
    return ResponseHandler(handler::BlocksByHash{{h}, {}, 0});
  }

  // Continues the same request: the requester's sender stays in `awaiting_`, and just the handler
  // and the timer change. A failed send shuts the connection down, which answers the requester
  // with the error.
  void fall_back_to_full_block(Instant d, const BlockHash& h) {
    clear_pending_relay();
    if (auto e = send_gated_until(Message(msg::GetData{{InventoryHash::block(h)}}), d)) {
      shutdown(SharedPeerError(std::move(*e)));
      return;
    }
    if (state_ == State::AwaitingResponse && awaiting_) {
      awaiting_->handler = handler::BlocksByHash{{h}, {}, 0};
      // The timer moves from the shorter `answer_by` to the overall deadline of the fetch.
      request_timer_ = d;
    }
  }

  void accept_block_transactions(BlockTransactions t) {
    if (state_ != State::AwaitingResponse || !awaiting_) return;
    auto* c = std::get_if<handler::CompactBlock>(&awaiting_->handler);
    // Transactions for another block are ignored, and the pending request goes on waiting for its
    // own.
    if (!c || c->reconstruction.compact->header->hash() != t.block_hash) return;
    clear_pending_relay();
    handler::CompactBlock taken = std::move(*c);
    // A placeholder while the block is rebuilt. The branches below replace it or fail the
    // connection before the loop can look at it, so `Nil` is not delivered.
    awaiting_->handler = handler::Finished{NetworkResponse(rsp::Nil{})};
    if (auto b = recover_and_check(taken.reconstruction, t, std::move(taken.permit), taken.deadline)) {
      auto x = serve_rebuilt(std::move(b));
      if (!x.ok()) {
        shutdown(SharedPeerError(std::move(x).error()));
        return;
      }
      if (state_ == State::AwaitingResponse && awaiting_) awaiting_->handler = std::move(x).value();
      return;
    }
    fall_back_to_full_block(taken.deadline, t.block_hash);
  }

  // ---- compact block relay, serving side ----

  void serve_block_transactions(const BlockTransactionsRequest& r) {
    // Requests that break a rule here are dropped without an answer. The block must match the
    // serving snapshot, and that snapshot must have a deadline.
    if (!p_.info->compact_blocks) return;
    relay_.expire_relay_cache(p_.clock->now());
    if (!relay_.serving || !relay_.serving->deadline || relay_.serving->block->hash() != r.block_hash) return;
    const auto& txs = relay_.serving->block->transactions;
    // Checking the last index covers the others, because the loop below insists on strictly rising
    // indexes. That also excludes duplicates.
    if (r.indexes.empty() || r.indexes.back() >= txs.size()) return;
    for (std::size_t i = 1; i < r.indexes.size(); ++i)
      if (r.indexes[i] <= r.indexes[i - 1]) return;
    if (relay_.serve_request_budget == 0) return;
    // Charged before the size is known, so a request that turns out too large still uses up one of
    // the allowed requests.
    --relay_.serve_request_budget;
    // The fixed part of the answer is taken off the byte budget first. `std::min` keeps the
    // unsigned subtraction from wrapping: with 100 bytes left and a fixed part of 120, the
    // remainder is 0 and the first argument is false.
    const auto fits = relay_budget_fits(block_transactions_fixed_size(r.indexes.size()) <= relay_.serve_byte_budget,
                                        relay_.serve_byte_budget - std::min<std::uint64_t>(
                                            relay_.serve_byte_budget, block_transactions_fixed_size(r.indexes.size())),
                                        r.indexes, txs);
    if (!fits.fits) return;
    relay_.serve_byte_budget = fits.remaining;
    BlockTransactions answer{r.block_hash, {}};
    answer.transactions.reserve(r.indexes.size());
    for (auto i : r.indexes) answer.transactions.push_back(txs[i]);
    if (auto e = send_message(Message(msg::BlockTransactions{std::move(answer)}))) {
      relay_.clear_serving();
      shutdown(SharedPeerError(std::move(*e)));
    }
  }

  // Passes a request to the service without a deadline and writes its answer to the peer. Of the
  // failures, `NotReady` ends the connection, an overload or timeout may end it, and other errors
  // are logged and the peer gets no reply.
  void serve_inbound_request(NetworkRequest r) {
    const std::string cmd(command(r));
    count_command("norla.net.in.requests", command(r));
    update_state_metrics("In::Req::" + cmd);
    auto result = p_.inbound->call(r, std::nullopt);
    if (!result.ok()) {
      const auto& e = result.error();
      switch (e.kind) {
        case InboundError::Kind::NotReady:
          fail_with(SharedPeerError(PeerError(PeerError::Kind::ServiceShutdown)));
          return;
        case InboundError::Kind::Overloaded: inbound_overload_backoff(cmd, PeerError::Kind::Overloaded); return;
        case InboundError::Kind::Timeout:
          platform::log::info(kTarget, "inbound service request timed out, may close connection", {{"req", request_text(r)}});
          inbound_overload_backoff(cmd, PeerError::Kind::InboundTimeout);
          return;
        case InboundError::Kind::Other:
          platform::log::info(kTarget, "error processing peer request",
                              {{"e", e.message},
                               {"connection_state", state_label()},
                               {"client_receiver", p_.client_receiver.debug()}});
          update_state_metrics("In::Req::" + cmd + "/Rsp::Error");
          return;
      }
      return;
    }
    NetworkResponse rsp = std::move(result).value();
    const std::string rcmd(command(rsp));
    count_command("norla.net.out.responses", command(rsp));
    update_state_metrics("In::Rsp::" + rcmd);
    // The answer is first turned into messages and then sent, because the visitor cannot leave
    // this function when a send fails. A response with no branch below leaves the list empty.
    std::vector<Message> out;
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, rsp::Peers>) {
            out.emplace_back(msg::Addr{std::move(v.addrs)});
          } else if constexpr (std::is_same_v<T, rsp::BlockHashes>) {
            // Having no hashes is answered with notfound and not with an empty inv.
            if (v.hashes.empty()) {
              out.emplace_back(msg::NotFound{});
            } else {
              msg::Inv inv;
              for (const auto& h : v.hashes) inv.items.push_back(InventoryHash::block(h));
              out.emplace_back(std::move(inv));
            }
          } else if constexpr (std::is_same_v<T, rsp::BlockHeaders>) {
            out.emplace_back(msg::Headers{std::move(v.headers)});
          } else if constexpr (std::is_same_v<T, rsp::TransactionIds>) {
            msg::Inv inv;
            for (const auto& id : v.ids) {
              if (inv.items.size() == kMaxAdvertisedIds) break;
              inv.items.push_back(inventory_of(id));
            }
            out.emplace_back(std::move(inv));
          } else if constexpr (std::is_same_v<T, rsp::Blocks>) {
            // Available blocks go out one message each, and the missing ones share a single
            // notfound at the end. If the second of three is missing, the peer gets block, block,
            // notfound.
            msg::NotFound missing;
            for (auto& item : v.items) {
              if (auto* a = std::get_if<0>(&item.value)) out.emplace_back(msg::Block{a->first});
              else missing.items.push_back(InventoryHash::block(std::get<1>(item.value)));
            }
            if (!missing.items.empty()) out.emplace_back(std::move(missing));
          } else if constexpr (std::is_same_v<T, rsp::Transactions>) {
            msg::NotFound missing;
            for (auto& item : v.items) {
              if (auto* a = std::get_if<0>(&item.value)) out.emplace_back(msg::Tx{a->first});
              else missing.items.push_back(inventory_of(std::get<1>(item.value)));
            }
            if (!missing.items.empty()) out.emplace_back(std::move(missing));
          } else if constexpr (std::is_same_v<T, rsp::EarlyBlocks> || std::is_same_v<T, rsp::CompactBlockTransactions>) {
            // Such a response is meant for use inside the node. The flag carries the finding out
            // of the visitor, and nothing is sent.
            local_only = true;
          }
        },
        rsp);
    if (local_only) {
      local_only = false;
      platform::log::error(kTarget, "inbound service returned a local-only compact relay response");
      return;
    }
    for (const auto& m : out) {
      if (auto e = send_message(m)) {
        shutdown(SharedPeerError(std::move(*e)));
        return;
      }
    }
  }

  void inbound_overload_backoff(const std::string& cmd, PeerError::Kind kind) {
    const Instant now = p_.clock->now();
    // Read before it is overwritten, as the gap between two overloads sets the probability. The
    // new time is stored even if the connection survives, so a quick repeat is judged more
    // harshly.
    const auto previous = last_overload_at_;
    last_overload_at_ = now;
    const float p = overload_drop_probability(now, previous);
    thread_local std::mt19937 rng{platform::os_random_u64()};
    // Dropping 8 of 32 bits leaves 24, which a float holds exactly, so `x` lies in [0, 1) and
    // cannot round up to 1. With a probability of 0.05, about one overload in 20 closes the
    // connection.
    const float x = static_cast<float>(rng() >> 8) / static_cast<float>(1u << 24);
    const PeerError e(kind);
    const bool overloaded = kind == PeerError::Kind::Overloaded;
    if (x < p) {
      increment_counter(overloaded ? "pool.closed.loadshed" : "pool.closed.inbound.timeout", {});
      char prob[16];
      std::snprintf(prob, sizeof prob, "%.3f", static_cast<double>(p));
      platform::log::info(kTarget, "inbound service " + e.message() + " error, closing connection",
                          {{"drop_connection_probability", std::string(prob)},
                           {"remote_user_agent", escaped_peer_text(p_.info->remote.user_agent)},
                           {"negotiated_version", p_.info->negotiated_version},
                           {"peer", peer_label_},
                           {"last_peer_state", last_peer_state_.value_or("")},
                           {"remote_height", p_.info->remote.start_height.value},
                           {"cached_addrs", p_.cached_addrs.size()},
                           {"connection_state", state_label()}});
      update_state_metrics("In::Req::" + cmd + "/Rsp::" + e.message() + "::Error");
      fail_with(SharedPeerError(e));
    } else {
      update_state_metrics("In::Req::" + cmd + "/Rsp::" + e.message() + "::Ignored");
      increment_counter(overloaded ? "pool.ignored.loadshed" : "pool.ignored.inbound.timeout", {});
    }
  }

  // ---- block advertisements ----

  void announce_block(BlockAdvert advert) {
    // An advertisement whose sender has stopped waiting is dropped without telling the peer.
    if (advert.reply.is_canceled()) {
      increment_counter("peer.canceled", {});
      count_command("norla.net.out.requests.canceled", "AdvertiseBlock");
      return;
    }
    count_command("norla.net.out.requests", "AdvertiseBlock");
    std::optional<Message> m;
    if (p_.info->compact_blocks && peer_high_bandwidth_) {
      relay_.expire_relay_cache(p_.clock->now());
      // A block the peer announced itself goes out as a plain inv. So does a new block while an
      // earlier snapshot is still being served, as there is room for one.
      if (!relay_.is_known_to_peer(advert.hash) && !relay_.serving) {
        if (RelayPermit permit = try_serving_permit()) m = compact_announcement(advert.hash, std::move(permit));
      }
    }
    const bool compact = m.has_value();
    if (!m) m = Message(msg::Inv{{InventoryHash::block(advert.hash)}});
    // Goes through the gate, since this message starts on our side. A refusal or failed send
    // reaches the advertiser first and then shuts the connection down.
    if (auto e = send_message_gated(*m, PeerError(PeerError::Kind::AdvertAuthorizationRevoked),
                                    p_.clock->now() + SEND_TIMEOUT)) {
      if (compact) relay_.clear_serving();
      SharedPeerError shared(std::move(*e));
      (void)advert.reply.send(platform::err(shared));
      shutdown(shared);
      return;
    }
    // Follows a successful send. Until the snapshot has a deadline, `serve_block_transactions`
    // ignores requests for it.
    if (compact) relay_.mark_delivered(p_.clock->now());
    (void)advert.reply.send(platform::Status<SharedPeerError>{});
  }

  // The cmpctblock for a block the inbound service can produce, keeping it as the serving snapshot; none when
  // the block is unknown or its compact form is not smaller.
  std::optional<Message> compact_announcement(const BlockHash& h, RelayPermit permit) {
    auto answer = ask_inbound(req::BlocksByHash{{h}}, p_.clock->now() + INBOUND_CALL_LIMIT);
    const auto* blocks = answer ? std::get_if<rsp::Blocks>(&*answer) : nullptr;
    std::shared_ptr<const norla_chain::block::Block> block = blocks ? find_available_block(blocks->items, h) : nullptr;
    if (!block) return std::nullopt;
    thread_local std::mt19937_64 rng{platform::os_random_u64()};
    // Draws a new random value for each announcement from a generator seeded once per thread by
    // the operating system.
    auto compact = from_block_if_smaller(block, rng());
    if (!compact) return std::nullopt;
    // Stored before the message is sent and without a deadline. The caller has to mark it
    // delivered after the send or clear it if the send fails.
    relay_.serving = RelayCache::Serving{std::nullopt, block, std::move(permit)};
    return Message(msg::CompactBlock{std::make_shared<const CompactBlock>(std::move(*compact))});
  }

  ConnectionParts p_;
  SharedWakeup wake_;
  RelayCache relay_;
  FramedWriter writer_;
  // Shared with the reader thread, which keeps its own reference until it ends.
  std::shared_ptr<Inbox> inbox_;
  TaskHandle reader_;
  Advertiser attribution_;
  std::string peer_label_;
  State state_ = State::AwaitingRequest;
  std::optional<Awaiting> awaiting_;
  std::optional<MustUseClientResponseSender> pending_tx_;
  std::optional<Instant> request_timer_;
  std::optional<Instant> next_request_deadline_;
  std::optional<std::string> last_peer_state_;
  // Grows by one entry for each distinct label this connection passes through.
  std::unordered_map<std::string, platform::metrics::Gauge> state_gauges_;
  std::optional<Instant> last_overload_at_;
  bool peer_high_bandwidth_ = false;
  bool sender_closed_ = false;
  bool local_only = false;
};

}  // namespace

// Blocks until the connection is aborted or fails. Leaving the scope runs the destructor, which
// answers the remaining requesters and joins the reader before this returns.
void run_connection(ConnectionParts parts, const std::atomic<bool>& aborted, SharedWakeup wake) {
  Connection c(std::move(parts), std::move(wake));
  c.run(aborted);
}

}  // namespace norla_network::peer_detail

namespace norla_network {

// The chance of closing falls with the square of the seconds since the last overload: 0.5 at once,
// 0.3875 after half a second and 0.05 after one. Longer gaps give less, even negative values, and
// are clamped to 0.05. A first overload also gets 0.05, and a clock reading not after `previous`
// counts as no gap.
float overload_drop_probability(Instant now, std::optional<Instant> previous) {
  if (!previous) return 0.05f;
  const double t = now > *previous ? std::chrono::duration<double>(now - *previous).count() : 0.0;
  const float p = static_cast<float>(0.5 - 0.45 * t * t);
  return std::clamp(p, 0.05f, 0.5f);
}

}  // namespace norla_network
