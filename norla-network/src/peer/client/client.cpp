/*
 * Carries requests from a Client to a peer's connection task over a shared queue, and keeps the
 * connection checked with periodic pings. A sender has at most one request parked in the queue,
 * and each request carries the oneshot sender that delivers its answer to a ResponseFuture.
 * poll_ready() or wait_ready() must report Ready before call(); both also turn the end of the
 * connection or heartbeat task into a failure. Waiters read a wakeup's generation, then check
 * their state, then sleep, so a notification in between is not lost.
 */
#include "norla_network/peer/client.hpp"

#include <random>

#include "norla_chain/diagnostic/task.hpp"
#include "norla_network/constants.hpp"
#include "platform/log.hpp"
#include "platform/native_lock.hpp"
#include "platform/random.hpp"

namespace norla_network {

namespace {
constexpr std::string_view kClientTarget = "norla_network::peer::client";
constexpr std::string_view kHeartbeatTarget = "norla_network::peer::handshake";
}  // namespace

// ---- response sender ----

MustUseClientResponseSender::~MustUseClientResponseSender() {
  // Three drops stay silent: a sender already used, a requester that went away, and a process
  // shutting down.
  if (!tx_.valid() || tx_.is_canceled() || norla_chain::diagnostic::is_shutting_down()) return;
  // Dropping an unused sender is a fault of the connection code; the requester still learns that the
  // connection dropped its request instead of waiting forever. The span is opened only on this path: every
  // other drop returns above without logging anything.
  const platform::log::Span span = platform::log::info_span(kClientTarget, "drop");
  const platform::log::SpanGuard entered = span.enter();
  platform::log::error(kClientTarget, "unused client response sender: oneshot must be used or canceled",
                       {{"sender", debug()}});
}

std::optional<PeerResult> MustUseClientResponseSender::send(PeerResult result) {
  if (!tx_.valid())
    platform::panic("multiple uses of response sender: response must be sent exactly once: " + debug());
  return tx_.send(std::move(result));
}

// Must be asked before send(), because a used sender panics here.
bool MustUseClientResponseSender::is_canceled() const {
  if (!tx_.valid())
    platform::panic("called is_canceled() after using oneshot sender: oneshot must be used exactly once: " + debug());
  return tx_.is_canceled();
}

void MustUseClientResponseSender::watch_cancel(SharedWakeup w) {
  if (!tx_.valid()) platform::panic("called cancellation() after using oneshot sender: oneshot must be used exactly once");
  tx_.watch_cancel(std::move(w));
}

std::string MustUseClientResponseSender::debug() const {
  return std::string("MustUseClientResponseSender { tx: ") + (tx_.valid() ? "Some(Sender)" : "None") + " }";
}

// ---- request channel ----

namespace {
// The watchers to tell: those of the sender whose request was taken (only it has room again), or all of them
// when `taken` is none (the channel closing).
std::vector<SharedWakeup> sender_watchers(const detail::RequestQueue& q,
                                          const std::shared_ptr<detail::RequestSlot>& taken) REQUIRES(q.mu) {
  // Handles are copied so that callers can notify after releasing q.mu.
  std::vector<SharedWakeup> out;
  for (const auto& [slot, wake] : q.sender_wakes)
    if (!taken || slot == taken) out.push_back(wake);
  return out;
}
}  // namespace

std::pair<RequestSender, RequestReceiver> request_channel() {
  auto q = std::make_shared<detail::RequestQueue>();
  RequestSender s;
  s.q_ = q;
  s.slot_ = std::make_shared<detail::RequestSlot>();
  {
    platform::MutexLock lk(q->mu);  // not shared yet; taken for the analysis
    q->senders = 1;
  }
  RequestReceiver r;
  r.q_ = q;
  return {std::move(s), std::move(r)};
}

// A copy gets its own slot, so it may park a request while the original's is still queued; three
// senders can have three requests queued at once.
RequestSender::RequestSender(const RequestSender& o) : q_(o.q_) {
  if (!q_) return;
  slot_ = std::make_shared<detail::RequestSlot>();
  platform::MutexLock lk(q_->mu);
  ++q_->senders;
}

// The argument already holds its own share; after the swap its destructor gives back the queue
// this object held, which keeps the sender count right.
RequestSender& RequestSender::operator=(RequestSender o) noexcept {
  std::swap(q_, o.q_);
  std::swap(slot_, o.slot_);
  return *this;
}

// The receiver is woken because the last sender leaving ends the stream once the queue is empty. A
// request this sender parked stays queued.
RequestSender::~RequestSender() {
  if (!q_) return;
  SharedWakeup w;
  {
    platform::MutexLock lk(q_->mu);
    --q_->senders;
    w = q_->receiver_wake;
  }
  if (w) w->notify();
}

// Only this sender's own parked request makes it Pending, and a closed queue outranks that.
RequestSender::Ready RequestSender::poll_ready() const {
  if (!q_) return Ready::Closed;
  platform::MutexLock lk(q_->mu);
  if (q_->closed) return Ready::Closed;
  return slot_->parked ? Ready::Pending : Ready::Ready;
}

// The request is moved out only on Sent. After Full or Disconnected the caller still owns it:
// run_heartbeat() offers it again, and Client::call() uses its tx.
RequestSender::Send RequestSender::try_send(ClientRequest& request) {
  if (!q_) return Send::Disconnected;
  SharedWakeup w;
  {
    platform::MutexLock lk(q_->mu);
    if (q_->closed) return Send::Disconnected;
    if (slot_->parked) return Send::Full;
    slot_->parked = true;
    q_->items.emplace_back(slot_, std::move(request));
    w = q_->receiver_wake;
  }
  if (w) w->notify();
  return Send::Sent;
}

// True means that waiting longer is pointless, not that there is room: a closed or absent queue
// also gives true, and try_send() then tells them apart.
bool RequestSender::wait_ready(const platform::Clock& clock, std::optional<Instant> deadline) const {
  if (!q_) return true;
  platform::NativeUniqueLock lk(q_->mu);
  return clock.wait_until(q_->room, lk.native(), deadline, [&]() REQUIRES(q_->mu) { return q_->closed || !slot_->parked; });
}

RequestSender::Send RequestSender::send_until(ClientRequest& request, const platform::Clock& clock,
                                              std::optional<Instant> deadline) {
  if (!wait_ready(clock, deadline)) return Send::Full;
  return try_send(request);
}

// Stops new requests only; those already queued stay for try_next(). Threads blocked in
// wait_ready() are released through room, watchers through their wakeups.
void RequestSender::close() {
  if (!q_) return;
  SharedWakeup w;
  std::vector<SharedWakeup> ws;
  {
    platform::MutexLock lk(q_->mu);
    q_->closed = true;
    w = q_->receiver_wake;
    ws = sender_watchers(*q_, nullptr);
  }
  q_->room.notify_all();
  if (w) w->notify();
  for (auto& s : ws) s->notify();
}

bool RequestSender::is_closed() const {
  if (!q_) return true;
  platform::MutexLock lk(q_->mu);
  return q_->closed;
}

// Ties the watcher to this sender's slot, so requests taken from other senders do not wake it.
// Watchers add up here, while the receiver has a single one that a new call replaces.
void RequestSender::watch(SharedWakeup w) {
  if (!q_) return;
  platform::MutexLock lk(q_->mu);
  q_->sender_wakes.emplace_back(slot_, std::move(w));
}

RequestReceiver::~RequestReceiver() { close(); }

// Takes the oldest request and frees its slot under one lock. No request with ended false means
// nothing yet; ended needs an empty queue that is closed or has no senders, so requests queued
// before a close are still handed out.
std::optional<InProgressClientRequest> RequestReceiver::try_next(bool& ended) {
  ended = false;
  if (!q_) {
    ended = true;
    return std::nullopt;
  }
  std::optional<InProgressClientRequest> out;
  std::vector<SharedWakeup> ws;
  {
    platform::MutexLock lk(q_->mu);
    if (q_->items.empty()) {
      ended = q_->closed || q_->senders == 0;
      return std::nullopt;
    }
    auto [slot, req] = std::move(q_->items.front());
    q_->items.pop_front();
    slot->parked = false;
    out.emplace(InProgressClientRequest{std::move(req.request), MustUseClientResponseSender(std::move(req.tx))});
    // Waking the other senders' watchers (a heartbeat, say) would make each of them look and sleep again for
    // every request of the connection.
    ws = sender_watchers(*q_, slot);
  }
  // Waiters share one condition variable but each waits for its own slot, so waking just one could
  // pick a sender that still has no room.
  q_->room.notify_all();
  for (auto& w : ws) w->notify();
  return out;
}

std::string RequestReceiver::debug() const {
  if (!q_) return "ClientRequestReceiver { inner: Receiver { closed: true, queued: 0, senders: 0 } }";
  platform::MutexLock lk(q_->mu);
  return "ClientRequestReceiver { inner: Receiver { closed: " + std::string(q_->closed ? "true" : "false") +
         ", queued: " + std::to_string(q_->items.size()) + ", senders: " + std::to_string(q_->senders) + " } }";
}

void RequestReceiver::close() {
  if (!q_) return;
  std::vector<SharedWakeup> ws;
  {
    platform::MutexLock lk(q_->mu);
    q_->closed = true;
    ws = sender_watchers(*q_, nullptr);
  }
  q_->room.notify_all();
  for (auto& w : ws) w->notify();
}

// Closing first keeps new requests out, so repeated calls empty the queue for good: with two
// requests queued, the third call returns nothing.
std::optional<InProgressClientRequest> RequestReceiver::close_and_flush_next() {
  close();
  bool ended = false;
  return try_next(ended);
}

void RequestReceiver::watch(SharedWakeup w) {
  if (!q_) return;
  platform::MutexLock lk(q_->mu);
  q_->receiver_wake = std::move(w);
}

// ---- response future ----

ResponseFuture ResponseFuture::ready(PeerResult result) {
  ResponseFuture f(OneShotReceiver<PeerResult>{}, platform::system_clock());
  f.ready_ = std::move(result);
  return f;
}

PeerResult ResponseFuture::wait() {
  auto r = wait_until(std::nullopt);
  return std::move(*r);
}

// The outcome is kept in ready_ and returned as a copy, so later calls repeat it without touching
// the channel. Instant::min() as the deadline asks for a look without waiting, and nullopt means
// no answer yet.
std::optional<PeerResult> ResponseFuture::wait_until(std::optional<Instant> deadline) {
  if (ready_) return ready_;
  std::optional<PeerResult> out;
  auto st = deadline == Instant::min() ? rx_.try_recv(out) : rx_.recv_until(*clock_, deadline, out);
  switch (st) {
    case OneShotReceiver<PeerResult>::Status::Value: ready_ = std::move(out); break;
    case OneShotReceiver<PeerResult>::Status::Closed:
      ready_ = PeerResult(platform::err(SharedPeerError(PeerError(PeerError::Kind::ConnectionDropped))));
      break;
    case OneShotReceiver<PeerResult>::Status::Empty: return std::nullopt;
  }
  return ready_;
}

// ---- client ----

Client::Client(Parts parts) : parts_(std::move(parts)) {
  // Everything poll_ready looks at wakes wait_ready: room in the channel, its closing, and either task ending.
  parts_.server_tx.watch(wake_);
  parts_.connection_task.watch_exit(wake_);
  parts_.heartbeat_task.watch_exit(wake_);
  if (!parts_.clock) parts_.clock = platform::system_clock();
}

void Client::watch(const SharedWakeup& w) {
  if (!w) return;
  parts_.server_tx.watch(w);
  parts_.connection_task.watch_exit(w);
  parts_.heartbeat_task.watch_exit(w);
  parts_.shutdown_tx.watch_cancel(w);  // the heartbeat dropping its cancel receiver
}

// The error is stored before shutdown() wakes anyone, so whoever then reads the slot finds a
// reason there. An earlier error is kept.
Client::~Client() {
  (void)parts_.error_slot.try_update_error(SharedPeerError(PeerError(PeerError::Kind::ClientDropped)));
  shutdown();
}

// Runs after a failed poll and again in the destructor, so each step must bear repeating; the
// valid() test keeps the cancel message from being sent twice.
void Client::shutdown() {
  parts_.server_tx.close();
  if (parts_.shutdown_tx.valid()) (void)parts_.shutdown_tx.send(CancelHeartbeatTask{});
  SharedWakeup w;
  {
    platform::MutexLock lk(parts_.advert_tx->mu);
    parts_.advert_tx->sender_gone = true;
    w = parts_.advert_tx->receiver_wake;
  }
  if (w) w->notify();
  parts_.connection_task.abort();
  parts_.heartbeat_task.abort();
}

// The first error wins: if the slot already holds one, that is returned instead of e. The result
// is set on both paths, so callers may dereference it.
std::optional<SharedPeerError> Client::task_exit(PeerError e) {
  SharedPeerError shared(std::move(e));
  if (auto already = parts_.error_slot.try_update_error(shared)) return already->stored_error;
  return shared;
}

// Checks the heartbeat, then the connection task, then the queue, and returns the first failure.
// Failing runs shutdown(), which uses up shutdown_tx, so a client that returned Failed must not be
// polled again. A panic in either task is rethrown to the caller.
Client::Poll Client::poll_ready() {
  if (!parts_.shutdown_tx.valid()) platform::panic("only taken on drop");
  auto fail = [&](SharedPeerError e) {
    shutdown();
    return Poll{Poll::State::Failed, std::move(e)};
  };
  // Read before the task state, so a heartbeat that ends between the two reads is reported as
  // Finished with its own exit text, not as cancelled.
  const bool heartbeat_gone = parts_.shutdown_tx.is_canceled();
  switch (parts_.heartbeat_task.state()) {
    case TaskHandle::State::Panicked: std::rethrow_exception(parts_.heartbeat_task.panic());
    // An abort outranks the exit text. A heartbeat that returned "deadline has elapsed" passes
    // that text on; the generic one serves when none was left.
    case TaskHandle::State::Finished: {
      // The heartbeat only ends with an error; it leaves the text in its exit message.
      return fail(*task_exit(PeerError::heartbeat_task_exited(
          parts_.heartbeat_task.aborted()                         ? std::string("Task was cancelled")
          : parts_.heartbeat_exit && *parts_.heartbeat_exit ? **parts_.heartbeat_exit
                                                            : std::string("Heartbeat task stopped unexpectedly"))));
    }
    case TaskHandle::State::Running:
      if (heartbeat_gone) return fail(*task_exit(PeerError::heartbeat_task_exited("Task was cancelled")));
      break;
  }
  switch (parts_.connection_task.state()) {
    case TaskHandle::State::Panicked: std::rethrow_exception(parts_.connection_task.panic());
    case TaskHandle::State::Finished: return fail(*task_exit(PeerError(PeerError::Kind::ConnectionTaskExited)));
    case TaskHandle::State::Running: break;
  }
  switch (parts_.server_tx.poll_ready()) {
    case RequestSender::Ready::Closed: {
      auto e = parts_.error_slot.try_get_error();
      return fail(e ? *e : SharedPeerError(PeerError(PeerError::Kind::ConnectionTaskExited)));
    }
    case RequestSender::Ready::Pending: return Poll{};
    case RequestSender::Ready::Ready:
      // A free slot is not enough: a stored error fails the client even with room in the queue.
      if (auto e = parts_.error_slot.try_get_error()) return fail(*e);
      return Poll{Poll::State::Ready, std::nullopt};
  }
  return Poll{};
}

// A deadline already past still gets one poll; Pending is returned when time runs out.
Client::Poll Client::wait_ready(std::optional<Instant> deadline) {
  for (;;) {
    const auto seen = wake_->generation();
    auto p = poll_ready();
    if (p.state != Poll::State::Pending) return p;
    if (deadline && parts_.clock->now() >= *deadline) return p;
    wake_->wait(*parts_.clock, seen, deadline);
  }
}

// Needs a Ready first, since a slot still in use panics. The queue may close between the two
// calls; that is not misuse, so the error comes back in a future that is already complete.
ResponseFuture Client::call(NetworkRequest request) {
  auto [tx, rx] = oneshot<PeerResult>();
  ClientRequest req{std::move(request), std::move(tx)};
  switch (parts_.server_tx.try_send(req)) {
    case RequestSender::Send::Sent: return ResponseFuture(std::move(rx), parts_.clock);
    case RequestSender::Send::Full: platform::panic("called call without poll_ready");
    case RequestSender::Send::Disconnected: break;
  }
  auto stored = parts_.error_slot.try_get_error();
  SharedPeerError e = stored ? *stored : SharedPeerError(PeerError(PeerError::Kind::ConnectionTaskExited));
  (void)req.tx.send(platform::err(e));
  return ResponseFuture::ready(platform::err(e));
}

// Does not wait for room: false means the advert was not queued, because of a shutdown or a full
// queue. sender_gone is tested under the lock that shutdown() sets it with, so no advert joins the
// queue afterwards.
bool Client::try_advertise(BlockAdvert advert) {
  SharedWakeup w;
  {
    platform::MutexLock lk(parts_.advert_tx->mu);
    if (parts_.advert_tx->sender_gone || parts_.advert_tx->items.size() >= AdvertQueue::kCapacity) return false;
    parts_.advert_tx->items.push_back(std::move(advert));
    w = parts_.advert_tx->receiver_wake;
  }
  if (w) w->notify();
  return true;
}

// ---- heartbeat ----

namespace {
// Waits for room in the address book channel, but gives up once the task is aborted, so that dropping a
// client never waits on a busy address book.
void report(ChangeSender& book, const std::optional<PeerSocketAddr>& addr, MetaAddrChange change,
            const std::stop_token& stop) {
  if (!addr) return;
  (void)book.send(AddressBookItem{request::Change{std::move(change)}, nullptr}, stop);
}
}  // namespace

// Sends one ping per interval and returns the reason as text at the first failure, cancel or
// abort. cancel, server_tx and each reply channel share one wakeup, so a single wait covers them
// all. An abort skips the address book update that a cancel or failure makes for a peer with an
// address.
std::string run_heartbeat(const ConnectedAddr& connected, OneShotReceiver<CancelHeartbeatTask>& cancel,
                          RequestSender server_tx, ChangeSender book, const platform::Clock& clock, Instant first_tick,
                          const std::atomic<bool>& aborted, SharedWakeup wake, std::stop_token stop) {
  const auto addr = connected.address_book_addr();
  const auto canonical = addr ? std::optional(canonicalize_socket_addr(*addr)) : std::nullopt;
  cancel.watch(wake);
  server_tx.watch(wake);
  thread_local std::mt19937_64 rng{platform::os_random_u64()};

  // The cancel side is always looked at first, so a shutdown wins over a heartbeat that is due.
  auto cancelled = [&]() -> std::optional<std::string> {
    std::optional<CancelHeartbeatTask> v;
    switch (cancel.try_recv(v)) {
      case OneShotReceiver<CancelHeartbeatTask>::Status::Value:
        return PeerError(PeerError::Kind::ClientCancelledHeartbeatTask).message();
      case OneShotReceiver<CancelHeartbeatTask>::Status::Closed: return PeerError(PeerError::Kind::ClientDropped).message();
      case OneShotReceiver<CancelHeartbeatTask>::Status::Empty: break;
    }
    return std::nullopt;
  };
  // Dereferences canonical while building the change, before report() can skip it, so callers test
  // it first.
  auto end_cancelled = [&](std::string why) {
    report(book, canonical, change::UpdateFailed{*canonical, std::nullopt}, stop);
    return why;
  };
  // The change is built before report() looks at the address, hence value_or(); report() returns
  // early without an address, so the placeholder is not sent.
  auto fail = [&](std::string why) {
    report(book, canonical, change::UpdateFailed{canonical.value_or(PeerSocketAddr{}), std::nullopt}, stop);
    return why;
  };

  Instant next_tick = first_tick;
  for (;;) {
    // Wait for the tick.
    for (;;) {
      const auto seen = wake->generation();
      if (aborted) return "Task was cancelled";
      if (auto why = cancelled()) return canonical ? end_cancelled(*why) : *why;
      if (clock.now() >= next_tick) break;
      wake->wait(clock, seen, next_tick);
    }
    // Taken after the wait, so a late tick shifts the schedule: if the interval were 10 s, a tick
    // due at 100 s but handled at 107 s would put the next at 117 s, not 110 s.
    const Instant ping_sent_at = clock.now();
    // A late tick delays the later ones instead of bunching them.
    next_tick = ping_sent_at + HEARTBEAT_INTERVAL;
    report(book, canonical, change::UpdatePingSent{canonical.value_or(PeerSocketAddr{}), ping_sent_at}, stop);
    // One deadline covers both the wait for room and the wait for the answer. It equals next_tick,
    // so pings do not overlap.
    const Instant deadline = ping_sent_at + HEARTBEAT_INTERVAL;

    auto [tx, rx] = oneshot<PeerResult>();
    rx.watch(wake);
    ClientRequest req{req::Ping{rng()}, std::move(tx)};
    switch (server_tx.try_send(req)) {
      case RequestSender::Send::Sent: break;
      case RequestSender::Send::Disconnected: return fail(PeerError(PeerError::Kind::ConnectionClosed).message());
      case RequestSender::Send::Full:
        switch (server_tx.send_until(req, clock, deadline)) {
          case RequestSender::Send::Sent: break;
          case RequestSender::Send::Disconnected: return fail("send failed because receiver is gone");
          case RequestSender::Send::Full: return fail("deadline has elapsed");
        }
        break;
    }
    std::optional<PeerResult> answer;
    for (;;) {
      const auto seen = wake->generation();
      if (aborted) return "Task was cancelled";
      if (auto why = cancelled()) return canonical ? end_cancelled(*why) : *why;
      // Looked at before the clock, so an answer that is already there counts even if this thread
      // woke past the deadline.
      const auto st = rx.try_recv(answer);
      if (st == OneShotReceiver<PeerResult>::Status::Closed) return fail("oneshot canceled");
      if (st == OneShotReceiver<PeerResult>::Status::Value) break;
      if (clock.now() >= deadline) return fail("deadline has elapsed");
      wake->wait(clock, seen, deadline);
    }
    if (!answer->ok()) return fail(answer->error().message());
    // A successful answer other than a Pong also keeps the heartbeat going; it just records
    // nothing.
    if (const auto* pong = std::get_if<rsp::Pong>(&answer->value()); pong && canonical)
      report(book, canonical, change::UpdateResponded{*canonical, pong->rtt}, stop);
  }
}

}  // namespace norla_network
