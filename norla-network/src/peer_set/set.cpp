/*
 * Routes outgoing requests to connected peers and keeps that pool current. The owner calls
 * poll_ready repeatedly: it admits new connections, applies reports, promotes peers that can take
 * a request, serves the queues and publishes a snapshot. A call takes a peer out of the ready map
 * for each request sent, and only a later poll puts it back. Responses may resolve on other
 * threads, so they leave their outcome in locked queues for the next poll, while the pool's own
 * maps have no lock and need one caller at a time.
 */
#include "norla_network/peer_set/set.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <unordered_set>

#include "norla_network/address_checks.hpp"
#include "norla_network/peer_set/advertiser.hpp"
#include "norla_network/peer_set/candidate_set.hpp"
#include "norla_network/peer/connection_metrics.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"
#include "platform/thread_annotations.hpp"
#include "peer_set/log_targets.hpp"
#include "overload.hpp"

namespace norla_network::peer_set {

namespace {

using KeySet = std::unordered_set<PeerSocketAddr, PeerSocketAddrHash>;


// One generator per thread, seeded on that thread's first use, so draws need no lock.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 g{platform::os_random_u64()};
  return g;
}

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Types the set's members hold. They are not file-local: built in a batch with other files, the set's
// fields would otherwise have types of internal linkage.
namespace set_detail {

// Peak-EWMA round-trip estimate times one more than the requests in flight; observers on other threads
// update it when their responses resolve.
struct Load {
  platform::Mutex mu;
  // A new peer starts from the default round trip, not zero, so it does not look faster than peers
  // that have been measured.
  double estimate GUARDED_BY(mu) = seconds(DEFAULT_RTT);
  // Has no initial value; admit sets it before the load is shared.
  Instant stamp GUARDED_BY(mu);
  std::size_t in_flight GUARDED_BY(mu) = 0;

  // The longer a peer goes without a measurement, the cheaper it looks: after one LOAD_DECAY about
  // 37% of the estimate is left. A stamp ahead of the clock counts as no time passed.
  double decayed(Instant now) const REQUIRES(mu) {
    const double elapsed = std::max(0.0, seconds(now - stamp));
    return estimate * std::exp(-elapsed / seconds(LOAD_DECAY));
  }
  // Lower is better. An estimate of 0.2 s with two requests in flight gives 0.6. The decayed value
  // is not written back; only finish moves the estimate and its stamp.
  double value(Instant now) {
    platform::MutexLock lk(mu);
    return decayed(now) * static_cast<double>(in_flight + 1);
  }
  void start() {
    platform::MutexLock lk(mu);
    ++in_flight;
  }
  // A slower round trip replaces the estimate at once, while a faster one pulls it down gradually.
  // With an estimate of 1 s, a round trip of 0.2 s and one LOAD_DECAY since the stamp, the result
  // is 0.37 * 1 + 0.63 * 0.2, about 0.49 s.
  void finish(Instant started, Instant now) {
    platform::MutexLock lk(mu);
    // Keeps the unsigned count from wrapping below zero.
    if (in_flight > 0) --in_flight;
    const double rtt = std::max(0.0, seconds(now - started));
    const double elapsed = std::max(0.0, seconds(now - stamp));
    if (rtt > estimate) {
      estimate = rtt;
    } else {
      const double w = std::exp(-elapsed / seconds(LOAD_DECAY));
      estimate = estimate * w + rtt * (1.0 - w);
    }
    stamp = now;
  }
};

// Carries results from whichever thread resolves a response to the owner's next poll. The peer set
// holds it strongly and the responses only weakly, so an outstanding response does not keep it
// alive.
template <class T>
struct ReportQueue {
  platform::Mutex mu;
  std::deque<T> items GUARDED_BY(mu);
  SharedWakeup notifier GUARDED_BY(mu);  // the peer set's, so a report ends its owner's wait
  void push(T v) {
    // Copied under the lock and notified after it, so a woken owner does not run straight into a
    // lock that is still held.
    SharedWakeup n;
    {
      platform::MutexLock lk(mu);
      items.push_back(std::move(v));
      n = notifier;
    }
    if (n) n->notify();
  }
  // Swaps the whole queue out, so the owner applies the reports without holding the lock and later
  // pushes wait for the next take.
  std::deque<T> take() {
    platform::MutexLock lk(mu);
    std::deque<T> out;
    out.swap(items);
    return out;
  }
};

// Names the connection by its info pointer as well as its address, because the address may have
// been reused by a newer connection before the report is applied.
struct StallReport {
  PeerSocketAddr key;
  SharedConnectionInfo info;
  bool success = false;
};
// NotFound is kept apart from other failures because it is an answer about the item, which the
// registry remembers even when the peer reconnects.
enum class InventoryOutcome : std::uint8_t { OtherFailure, NotFound, Delivered };
struct InventoryReport {
  PeerSocketAddr key;
  SharedConnectionInfo info;
  InventoryHash hash;
  InventoryOutcome outcome;
};

}  // namespace set_detail

using set_detail::InventoryOutcome;
using set_detail::InventoryReport;
using set_detail::Load;
using set_detail::ReportQueue;
using set_detail::StallReport;

namespace {

// A client's block-advertisement channel; it stays valid after the client has gone (then it is closed).
class ClientAdvertSink final : public AdvertSink {
 public:
  explicit ClientAdvertSink(std::shared_ptr<AdvertQueue> q) : q_(std::move(q)) {}
  // Never blocks. False stands for both a full and a closed queue; is_closed tells them apart.
  bool try_send(BlockAdvert advert) override {
    SharedWakeup w;
    {
      platform::MutexLock lk(q_->mu);
      if (q_->sender_gone || q_->items.size() >= AdvertQueue::kCapacity) return false;
      q_->items.push_back(std::move(advert));
      w = q_->receiver_wake;
    }
    if (w) w->notify();
    return true;
  }
  bool is_closed() const override {
    platform::MutexLock lk(q_->mu);
    return q_->sender_gone;
  }

 private:
  std::shared_ptr<AdvertQueue> q_;
};

class ClientService final : public PeerService {
 public:
  explicit ClientService(ClientPtr c) : c_(std::move(c)) {}
  Client::Poll poll_ready() override { return c_->poll_ready(); }
  ResponseFuture call(NetworkRequest r) override { return c_->call(std::move(r)); }
  SharedConnectionInfo connection_info() const override { return c_->connection_info(); }
  void watch(const SharedWakeup& w) override { c_->watch(w); }
  // Null when the client has no advertisement queue. Such a peer is still published but
  // usable_entry rejects it, so it cannot count towards eligibility.
  std::shared_ptr<AdvertSink> advert_sink() const override {
    if (!c_->advert_queue()) return nullptr;
    return std::make_shared<ClientAdvertSink>(c_->advert_queue());
  }

 private:
  ClientPtr c_;
};

PeerError no_ready_peers() { return PeerError(PeerError::Kind::NoReadyPeers); }
}  // namespace

PeerServicePtr client_peer_service(ClientPtr client) { return std::make_unique<ClientService>(std::move(client)); }

// ---- wake-up --------------------------------------------------------------------------------------------------

void PeerSetWakeup::wake() {
  // Copied under the lock and called outside it, so that a waker may read the generation or
  // register a new waker without deadlocking. The generation rises before anyone is told.
  std::function<void()> waker;
  {
    platform::MutexLock lk(mu_);
    ++generation_;
    waker = waker_;
  }
  notifier_->notify();
  if (waker) waker();
}
// There is one waker at a time; a new one replaces the last.
void PeerSetWakeup::register_waker(std::function<void()> waker) {
  platform::MutexLock lk(mu_);
  waker_ = std::move(waker);
}
// A caller that reads this before looking for work can tell whether a wake-up came in between.
std::uint64_t PeerSetWakeup::generation() const {
  platform::MutexLock lk(mu_);
  return generation_;
}

// ---- new-peer channel ---------------------------------------------------------------------------------------

NewPeerChannel::NewPeerChannel(std::size_t capacity) {
  // A requested capacity of zero becomes one.
  std::tie(tx_, rx_) = platform::channel::channel<NewPeer>(std::max<std::size_t>(capacity, 1));
}

bool NewPeerChannel::try_send(NewPeer peer) { return tx_.try_send(std::move(peer)); }
bool NewPeerChannel::send(NewPeer peer) { return tx_.send(std::move(peer)); }
void NewPeerChannel::add_sender() {
  platform::MutexLock lk(mu_);
  ++senders_;
}
// The last sender to leave closes the channel, and poll_ready then fails with a closed discovery
// stream. A surplus drop at zero is ignored, which also keeps the count from wrapping.
void NewPeerChannel::drop_sender() {
  {
    platform::MutexLock lk(mu_);
    if (senders_ == 0 || --senders_ != 0) return;
  }
  tx_.close_sending();
}
// An empty result with ended false only means nothing has arrived yet.
std::optional<NewPeer> NewPeerChannel::try_recv(bool& ended) {
  std::optional<NewPeer> out;
  ended = rx_.try_recv(out) == platform::channel::TryRecv::Closed;
  return out;
}
void NewPeerChannel::close_receiver() { rx_.close(); }
void NewPeerChannel::set_notifier(std::shared_ptr<platform::channel::Notifier> n) { rx_.set_notifier(std::move(n)); }

// ---- responses ------------------------------------------------------------------------------------------------

struct PeerSetResponse::State {
  platform::Mutex mu;
  // Once set, this is the answer, and inner, parts and routed are no longer asked.
  std::optional<PeerResult> result GUARDED_BY(mu);
  std::optional<ResponseFuture> inner GUARDED_BY(mu);
  // Runs when someone collects the answer through try_get, not when the answer arrives.
  std::function<void(const PeerResult&)> on_done GUARDED_BY(mu);
  std::optional<std::vector<PeerSetResponse>> parts GUARDED_BY(mu);  // a fan-out: Nil once every part resolved
  bool queued GUARDED_BY(mu) = false;                                 // waiting for the peer set to route it
  // Filled by route_slot when a queued request finds a peer, or from the start when an inventory
  // request wraps a peer's response.
  std::optional<PeerSetResponse> routed GUARDED_BY(mu);
  std::atomic<bool> caller_gone{false};  // every copy of the caller's response has gone
  SharedWakeup wake GUARDED_BY(mu);      // a waiter's, handed down to whatever answers this response
  std::function<void()> parking;         // told when a waiter is about to block

  // Hands `wake` down to the parts that answer; with `mu` held (a parent's lock is taken before its parts').
  void watch_locked() REQUIRES(mu) {
    // Without a waiter there is nothing to hand down. A response routed later gets the wake-up
    // through route_slot.
    if (!wake) return;
    if (inner) inner->watch(wake);
    if (routed) routed->watch(wake);
    if (parts)
      for (auto& p : *parts) p.watch(wake);
  }

  // Runs the callback under the lock and before the result is visible, so the callback must not
  // touch this response. Clearing it afterwards makes it run once and frees what it captured.
  void finish(PeerResult r) REQUIRES(mu) {
    if (on_done) on_done(r);
    on_done = nullptr;
    result = std::move(r);
  }
};

// Shared by all copies of one caller's response, so its destructor runs when the last copy goes.
// The queues hold only the State, which is how they can see that nobody is waiting any more.
struct PeerSetResponse::Caller {
  explicit Caller(std::shared_ptr<State> state) : s(std::move(state)) {}
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  ~Caller() { s->caller_gone.store(true); }
  std::shared_ptr<State> s;
};

PeerSetResponse::PeerSetResponse(std::shared_ptr<State> s) : s_(s), caller_(std::make_shared<Caller>(std::move(s))) {}

PeerSetResponse PeerSetResponse::ready(PeerResult result) {
  auto s = std::make_shared<State>();
  {
    platform::MutexLock lk(s->mu);  // not shared yet; taken for the analysis
    s->result = std::move(result);
  }
  return PeerSetResponse(std::move(s));
}

// Pulls the answer from whichever source this response has and stores it, so repeated calls return
// the same result. A request still queued has no source and gives nothing.
std::optional<PeerResult> PeerSetResponse::try_get() {
  platform::MutexLock lk(s_->mu);
  if (s_->result) return s_->result;
  if (s_->inner) {
    if (auto r = s_->inner->try_get()) s_->finish(std::move(*r));
  } else if (s_->parts) {
    bool all = true;
    // try_get stands left of the && so that every part is asked, even after one was found pending.
    // Otherwise the callbacks of later parts, which update load, would be held up.
    for (auto& p : *s_->parts) all = p.try_get().has_value() && all;
    // A fan-out answers Nil even when some parts failed. One without any parts is complete at the
    // first look.
    if (all) s_->finish(NetworkResponse(rsp::Nil{}));
  } else if (s_->routed) {
    if (auto r = s_->routed->try_get()) s_->finish(std::move(*r));
  }
  return s_->result;
}

// Replaces the earlier waiter's wake-up, so only the latest watcher is told.
void PeerSetResponse::watch(const SharedWakeup& w) {
  platform::MutexLock lk(s_->mu);
  s_->wake = w;
  s_->watch_locked();
}

// Returns empty on a stop request as well as on a timeout. The first try_get saves setting up a
// wake-up when the answer is already there.
std::optional<PeerResult> PeerSetResponse::wait_for(std::chrono::nanoseconds timeout, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (auto r = try_get()) return r;
  auto wake = std::make_shared<Wakeup>();
  watch(wake);
  // If the stop was requested earlier, the callback runs right here and the check in the loop then
  // ends the wait.
  std::stop_callback on_stop(stop, [wake] { wake->notify(); });
  for (;;) {
    // The generation is read before looking, so an answer arriving in between still ends the wait.
    const auto seen = wake->generation();
    if (auto r = try_get()) return r;
    if (stop.stop_requested()) return std::nullopt;
    // Copied out so that the callback runs without the lock. It is told before every block, which
    // can be several times in one wait.
    std::function<void()> parking;
    {
      platform::MutexLock lock(s_->mu);
      parking = s_->parking;
    }
    if (parking) parking();
    // At the deadline one last look is taken, so an answer that arrived together with the timeout
    // is not lost.
    if (!wake->wait_until(seen, deadline)) return try_get();
  }
}

void PeerSetResponse::on_parking(std::function<void()> f) {
  platform::MutexLock lock(s_->mu);
  s_->parking = std::move(f);
}

// ---- the peer set ------------------------------------------------------------------------------------------

struct PeerSet::Impl {
  // Moves as a unit between the ready map and the unready list, so load and connection info stay
  // with their service.
  struct Peer {
    PeerServicePtr svc;
    std::shared_ptr<Load> load;
    SharedConnectionInfo info;
  };
  // Counts as live only while cancel_handles maps its key to this same token. Cancelling therefore
  // means erasing or replacing the handle, and the entry itself goes at the next poll.
  struct Unready {
    PeerSocketAddr key;
    Peer peer;
    Instant started;
    std::uint64_t token;
  };
  struct FindEntry {
    NetworkRequest request;
    std::shared_ptr<PeerSetResponse::State> slot;
    // Passing it does not fail the request. It only lets peers outside the full-block set serve
    // it.
    Instant deadline;
  };
  struct InventoryEntry {
    platform::log::Span span;  // the caller's, so the routed request runs where the caller was
    NetworkRequest request;
    InventoryHash item;
    std::shared_ptr<PeerSetResponse::State> slot;
    // Empty for a block download, which waits until a peer is chosen or none is left to wait for.
    std::optional<Instant> deadline;
  };
  enum class ChoiceKind : std::uint8_t { Selected, Wait, Refuse };
  struct Choice {
    ChoiceKind kind = ChoiceKind::Refuse;
    PeerSocketAddr key;
    // Decides which of the two route counters the request raises.
    bool from_advertisers = false;
  };

  PeerSetOptions opts;
  std::string network_label;
  std::shared_ptr<NewPeerChannel> discover;
  DemandSender demand;
  WatchReceiver<BanSnapshot> bans;
  std::function<Version()> minimum_version;
  std::shared_ptr<const platform::Clock> clock;

  // Failures since the last useful answer, per address.
  std::unordered_map<PeerSocketAddr, std::uint64_t, PeerSocketAddrHash> stall_counts;
  std::shared_ptr<ReportQueue<StallReport>> stall_reports = std::make_shared<ReportQueue<StallReport>>();
  std::shared_ptr<ReportQueue<InventoryReport>> inventory_reports =
      std::make_shared<ReportQueue<InventoryReport>>();
  std::unordered_map<PeerSocketAddr, Peer, PeerSocketAddrHash> ready;
  // The rotation order for find requests, with the next candidate in front, and the record of
  // which connection an address currently stands for.
  std::deque<std::pair<PeerSocketAddr, SharedConnectionInfo>> connection_ids;
  std::deque<FindEntry> request_queue;
  InventoryRegistry registry;
  ReadyPeerSnapshot snapshot;  // changed only through `snapshot[key] =`, unpublish() and the shut-down
  bool snapshot_dirty = false;  // changed since the last publish_snapshot
  WatchSender<SharedSnapshot> snapshot_tx{std::make_shared<const ReadyPeerSnapshot>()};
  WatchReceiver<SharedSnapshot> snapshot_keepalive = snapshot_tx.subscribe();  // later subscribers see updates
  WatchSender<PeerReportedHeights> heights_tx{PeerReportedHeights{}};
  WatchReceiver<PeerReportedHeights> heights_keepalive = heights_tx.subscribe();
  // Computed on the production network only; elsewhere it keeps this value.
  bool eligible = false;
  std::vector<IpAddr> sidecar_ips;
  KeySet sidecar_peers;
  KeySet full_block_peers;
  std::deque<InventoryEntry> inventory_queue;
  // Only the latest pushed transaction is held for sidecars that are busy, together with those
  // still to get it.
  std::optional<std::pair<NetworkRequest, KeySet>> pending_sidecar_push;
  std::vector<Unready> unready;
  // The authority on which unready peers are live. Counts and membership tests use this and not
  // the list above, which may still hold cancelled entries.
  std::unordered_map<PeerSocketAddr, std::uint64_t, PeerSocketAddrHash> cancel_handles;
  std::uint64_t next_token = 0;
  // Eight times the initial target, so a target of 25 gives 200. It is also the number of new
  // peers one poll may admit, and going over it is a panic.
  std::size_t limit;
  std::size_t max_per_ip;
  // Set when queued inventory requests used up the ready peers, cleared by the next call. While
  // set, the queue leaves the last ready peer to direct callers.
  bool queue_flag = false;
  std::optional<Instant> last_peer_log;
  std::optional<Instant> last_demand;  // while no peer is ready: the next demand is due a spacing after it
  std::optional<Instant> last_demand_sent;  // kept while peers come and go
  // The sender is kept so that the channel stays open while the peer set lives.
  MaintenanceSender maintenance_tx;
  BoundedReceiver<MaintenanceRequest> maintenance_rx;
  // A fixed number of held requests; more stay in the channel until slots are free.
  std::array<std::optional<MaintenanceRequest>, MAINTENANCE_CAPACITY> maintenance_waiters;
  SharedPeerSetWakeup wakeup = std::make_shared<PeerSetWakeup>();

  Impl(PeerSetOptions o, std::shared_ptr<NewPeerChannel> d, DemandSender ds, std::unique_ptr<InventoryChangeSource> inv,
       WatchReceiver<BanSnapshot> b, std::function<Version()> mv, std::shared_ptr<const platform::Clock> c)
      : opts(std::move(o)),
        network_label(norla_network::network_label(opts.network)),
        discover(std::move(d)),
        demand(std::move(ds)),
        bans(std::move(b)),
        minimum_version(std::move(mv)),
        clock(std::move(c)),
        registry(std::move(inv), clock->now()),
        limit(8 * opts.peerset_initial_target_size),
        max_per_ip(opts.max_connections_per_ip) {
    // Stored in the same canonical form that admit gives an incoming address, so the two compare
    // equal.
    for (const auto& ip : opts.sidecar_ips) sidecar_ips.push_back(canonicalize_ip_addr(ip));
    auto [mtx, mrx] = bounded_channel<MaintenanceRequest>(MAINTENANCE_CAPACITY);
    maintenance_tx = std::move(mtx);
    maintenance_rx = std::move(mrx);
    // Everything a poll takes in tells the wake-up's notifier, so the owner need not poll on a timer.
    const SharedWakeup& n = wakeup->notifier();
    stall_reports->notifier = n;
    inventory_reports->notifier = n;
    discover->set_notifier(n);
    bans.add_notifier(n);
    registry.set_notifier(n);
  }

  ~Impl() { shut_down(); }

  // Leaves no peer, no queued work and a closed demand channel. Held maintenance requests go with the peer
  // set itself, so that their requesters see the one-shot end unanswered.
  void shut_down() {
    ready.clear();
    snapshot.clear();
    // Forced, so that the empty snapshot is sent no matter what went before.
    snapshot_dirty = true;
    publish_snapshot();  // subscribers see the set empty
    cancel_handles.clear();
    unready.clear();
    // Parked callers learn that no peer will serve them.
    for (auto& e : inventory_queue) fail_slot(e.slot, PeerError::not_found_registry({e.item}));
    for (auto& e : request_queue) fail_slot(e.slot, no_ready_peers());
    inventory_queue.clear();
    request_queue.clear();
    pending_sidecar_push.reset();
    // The crawler sees its demand channel end even though other senders of it remain.
    demand.close_channel();
    discover->close_receiver();
  }

  // The first answer wins: a slot that already has a result or a route keeps it. The waiter is
  // told after the lock is released.
  static void fail_slot(const std::shared_ptr<PeerSetResponse::State>& s, PeerError e) {
    SharedWakeup wake;
    {
      platform::MutexLock lk(s->mu);
      s->queued = false;
      if (!s->result && !s->routed) s->result = PeerResult(platform::err(SharedPeerError(std::move(e))));
      wake = s->wake;
    }
    if (wake) wake->notify();
  }
  // The waiter's wake-up is passed on to the new route and also notified here, since the route may
  // hold an answer already and would then have nothing further to announce.
  static void route_slot(const std::shared_ptr<PeerSetResponse::State>& s, PeerSetResponse r) {
    SharedWakeup wake;
    {
      platform::MutexLock lk(s->mu);
      s->queued = false;
      s->routed = std::move(r);
      s->watch_locked();
      wake = s->wake;
    }
    if (wake) wake->notify();
  }
  // The caller has dropped its response: only the queue still refers to it.
  static bool caller_gone(const std::shared_ptr<PeerSetResponse::State>& s) { return s->caller_gone.load(); }

  // Without a version source the minimum is 0 and no peer is outdated.
  Version min_version() const { return minimum_version ? minimum_version() : 0; }
  // A peer without connection info counts as version 0, so it is dropped as soon as there is a
  // minimum above that.
  static Version version_of(const Peer& p) { return p.info ? p.info->remote.version : 0; }
  bool banned(const PeerSocketAddr& key) const {
    BanSnapshot b = bans.borrow();
    return b && ip_is_banned(*b, IpAddr::of(key), clock->now());
  }
  // Covers ready peers and unready ones with a live handle, but not a cancelled entry still in the
  // unready list.
  bool connected(const PeerSocketAddr& key) const { return ready.count(key) || cancel_handles.count(key); }
  void unpublish(const PeerSocketAddr& key) {
    if (snapshot.erase(key) > 0) snapshot_dirty = true;
  }

  // A snapshot entry the dedicated advertiser may use: current version, IP not banned, channel open.
  static bool usable_entry(const PeerSocketAddr& key, const ReadyPeerEntry& e, Version min, const BanSnapshot& b,
                           Instant now) {
    if (!e.info || e.info->remote.version < min || !e.advert || e.advert->is_closed()) return false;
    return !(b && ip_is_banned(*b, IpAddr::of(key), now));
  }

  // ---- maintenance requests --------------------------------------------------------------------------------

  // Fills the empty slots from the channel; true when the channel may still hold requests.
  bool take_maintenance_requests() {
    // False means the channel ran dry. If every slot is filled, or was already, the answer is true
    // because nobody looked further.
    for (auto& slot : maintenance_waiters) {
      if (slot) continue;
      auto r = maintenance_rx.try_recv();
      if (!r) return false;
      slot.emplace(std::move(*r));
    }
    return true;
  }

  // Answers every held request once the published snapshot holds a usable peer; otherwise they keep waiting.
  void answer_maintenance_requests(bool more_queued) {
    const bool held = std::any_of(maintenance_waiters.begin(), maintenance_waiters.end(),
                                  [](const auto& w) { return w.has_value(); });
    if (!held) return;
    const Version min = min_version();
    const BanSnapshot b = bans.borrow();
    const Instant now = clock->now();
    // Looks at the snapshot, which covers busy peers too, so a request can be answered while no
    // peer is ready.
    const bool usable = std::any_of(snapshot.begin(), snapshot.end(),
                                    [&](const auto& kv) { return usable_entry(kv.first, kv.second, min, b, now); });
    if (!usable) return;
    for (auto& w : maintenance_waiters) {
      if (!w) continue;
      (void)w->send(MaintenanceDone{});  // a requester that has gone just loses its answer
      w.reset();
    }
    // Requests left in the channel are taken by the next poll.
    if (more_queued) wakeup->wake();
  }

  void erase_connection_id(const PeerSocketAddr& key) {
    std::erase_if(connection_ids, [&](const auto& p) { return p.first == key; });
  }
  // Compares the info pointer, not its content, so a second connection to the same address counts
  // as another one.
  bool connection_listed(const PeerSocketAddr& key, const SharedConnectionInfo& info) const {
    return std::any_of(connection_ids.begin(), connection_ids.end(),
                       [&](const auto& p) { return p.first == key && p.second == info; });
  }

  // ---- membership ----------------------------------------------------------------------------------------

  void push_unready(const PeerSocketAddr& key, Peer peer) {
    // A fresh token for every stay in the list. Counting starts at 1, so 0 is never a live token.
    const std::uint64_t token = ++next_token;
    const bool outdated = version_of(peer) < min_version();
    // Queued even when outdated. Having no matching handle, the entry is dropped by the next
    // poll_unready.
    unready.push_back(Unready{key, std::move(peer), clock->now(), token});
    if (outdated) {
      // Cancelled at once: its token is never stored, and a token already stored stays with its own service.
      stall_counts.erase(key);
      erase_connection_id(key);
      unpublish(key);
      return;
    }
    cancel_handles[key] = token;  // an older unready service for this key is cancelled by this
  }

  // A peer coming from the unready list must have a live handle and give it up here. An address is
  // never in the ready map and in the handles at once, and the panic guards that rule.
  void push_ready(bool was_unready, const PeerSocketAddr& key, Peer peer) {
    const bool had = cancel_handles.erase(key) > 0;
    if (had != was_unready) platform::panic("missing or unexpected cancel handle");
    if (version_of(peer) < min_version()) {
      unpublish(key);
      return;
    }
    ready[key] = std::move(peer);
  }

  // Clears the address from every list that names it. A ready peer is destroyed at once, while an
  // unready one only loses its handle and its service goes at the next poll.
  void remove(const PeerSocketAddr& key) {
    stall_counts.erase(key);
    erase_connection_id(key);
    sidecar_peers.erase(key);
    full_block_peers.erase(key);
    unpublish(key);
    if (pending_sidecar_push) {
      // Forgetting the last waiting sidecar also frees the stored transaction.
      pending_sidecar_push->second.erase(key);
      if (pending_sidecar_push->second.empty()) pending_sidecar_push.reset();
    }
    if (auto it = ready.find(key); it != ready.end()) {
      if (cancel_handles.count(key)) platform::panic("cancel handles are only used for unready service work");
      ready.erase(it);
    } else {
      cancel_handles.erase(key);
    }
  }

  void admit(NewPeer np) {
    const PeerSocketAddr key = np.key;
    if (!np.service) return;
    if (connected(key)) return;  // a duplicate connection: keep the first one
    Peer peer{std::move(np.service), std::make_shared<Load>(), nullptr};
    peer.info = peer.svc->connection_info();
    {
      platform::MutexLock lk(peer.load->mu);  // not shared yet; taken for the analysis
      // The estimate ages from this moment.
      peer.load->stamp = clock->now();
    }
    bool sidecar = false;
    // Only an inbound connection from a configured address is a sidecar, and it skips the
    // per-address limit.
    if (peer.info && peer.info->connected_addr.kind() == ConnectedAddr::Kind::In) {
      if (auto a = peer.info->connected_addr.transient_addr()) {
        const IpAddr ip = canonicalize_ip_addr(IpAddr::of(*a));
        sidecar = std::find(sidecar_ips.begin(), sidecar_ips.end(), ip) != sidecar_ips.end();
      }
    }
    if (sidecar) {
      sidecar_peers.insert(key);
    } else {
      const IpAddr group = address_group(IpAddr::of(key));
      std::size_t same = 0;
      // Ready and busy peers both count, sidecars included. With a limit of 1, one connected peer
      // in the same address group makes the count 1 and the newcomer is dropped.
      for (const auto& [k, p] : ready) same = count_peers_in_address_group(same, k, group);
      for (const auto& [k, t] : cancel_handles) same = count_peers_in_address_group(same, k, group);
      // Nothing has been recorded yet, so there is nothing to undo; the service ends with the
      // local peer.
      if (same >= max_per_ip) return;
    }
    // A full-block peer offers the network service and does not say it is pruned. Find requests
    // and block requests prefer these.
    const bool full = peer.info && peer.info->remote.services.contains(PeerServices::NODE_NETWORK) &&
                      !peer.info->remote.services.contains(PeerServices::NODE_PRUNED);
    if (full) {
      full_block_peers.insert(key);
    } else {
      // The address may still be marked from an earlier connection.
      full_block_peers.erase(key);
    }
    // A new connection starts without old failures, but its not-found answers stay until they
    // rotate out.
    registry.clear_failures(key);
    connection_ids.emplace_back(key, peer.info);
    // Entries are made on connecting and stay while the peer is busy, so the snapshot holds
    // connected peers and not just ready ones.
    snapshot[key] = ReadyPeerEntry{peer.info, sidecar, peer.svc->advert_sink()};
    snapshot_dirty = true;
    peer.svc->watch(wakeup->notifier());  // its return to readiness or its end starts the next poll
    // Comes last because for an outdated peer it takes back the connection and snapshot entries
    // just made. The peer starts unready and the next poll_unready can promote it.
    push_unready(key, std::move(peer));
  }

  void apply_stall_reports() {
    for (auto& r : stall_reports->take()) {
      if (!connection_listed(r.key, r.info)) continue;  // about an earlier connection to this address
      if (r.success) {
        stall_counts.erase(r.key);
        continue;
      }
      // Only an unbroken run of failures counts. With a threshold of 3, two failures, a success
      // and another failure leave the count at 1.
      if (++stall_counts[r.key] >= STALL_THRESHOLD) {
        stall_counts.erase(r.key);
        platform::log::info(kSetTarget, "dropping stalled peer: exceeded FindBlocks/FindHeaders stall threshold",
                            {{"addr", redacted_addr(r.key)}});
        remove(r.key);
      }
    }
  }

  void apply_inventory_reports() {
    for (auto& r : inventory_reports->take()) {
      switch (r.outcome) {
        // The hash becomes tracked either way, but the peer is blamed only if the report is about
        // its present connection. Not-found answers and deliveries are recorded by address,
        // whatever the connection.
        case InventoryOutcome::OtherFailure:
          registry.record_failed_hash(r.hash);
          if (connection_listed(r.key, r.info)) registry.record_failure(r.hash, r.key);
          break;
        case InventoryOutcome::NotFound:
          registry.record_failed_hash(r.hash);
          registry.record_not_found(r.hash, r.key);
          break;
        case InventoryOutcome::Delivered: registry.record_delivery(r.hash, r.key); break;
      }
    }
  }

  void drop_banned_and_outdated() {
    const Version min = min_version();
    // One ban list, one time and one minimum serve the whole sweep, so all three collections are
    // judged alike.
    BanSnapshot b = bans.borrow();
    const Instant now = clock->now();
    auto is_banned = [&](const PeerSocketAddr& k) { return b && ip_is_banned(*b, IpAddr::of(k), now); };
    auto unwanted_info = [&](const PeerSocketAddr& k, const SharedConnectionInfo& info) {
      return is_banned(k) || (info ? info->remote.version : 0) < min;
    };
    std::erase_if(connection_ids, [&](const auto& p) { return unwanted_info(p.first, p.second); });
    for (auto it = ready.begin(); it != ready.end();) {
      if (unwanted_info(it->first, it->second.info)) {
        stall_counts.erase(it->first);
        unpublish(it->first);
        // Comes after the other removals, which still use the key stored in this element.
        it = ready.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& u : unready) {
      auto h = cancel_handles.find(u.key);
      if (h == cancel_handles.end() || h->second != u.token) continue;
      if (unwanted_info(u.key, u.peer.info)) {
        stall_counts.erase(u.key);
        unpublish(u.key);
        // Erasing the handle is enough, as poll_unready discards entries without one. Entries with
        // another token were skipped above, so a newer connection is not hit.
        cancel_handles.erase(h);
      }
    }
  }

  bool poll_unready() {
    drop_banned_and_outdated();
    const Instant now = clock->now();
    std::vector<Unready> still;
    std::vector<Unready> taken;
    // The list is moved out so that anything pushed while services are polled cannot disturb the
    // iteration.
    taken.swap(unready);
    for (auto& u : taken) {
      auto h = cancel_handles.find(u.key);
      if (h == cancel_handles.end() || h->second != u.token) continue;  // cancelled or replaced
      auto p = u.peer.svc->poll_ready();
      if (p.state == Client::Poll::State::Ready) {
        // Bans are looked up again at the moment of promotion.
        if (banned(u.key)) {
          platform::log::warn(kSetTarget, "service is banned, dropping service", {{"key", redacted_addr(u.key)}});
          unpublish(u.key);
          cancel_handles.erase(u.key);
        } else {
          push_ready(true, u.key, std::move(u.peer));
        }
      } else if (p.state == Client::Poll::State::Failed) {
        unpublish(u.key);
        cancel_handles.erase(u.key);
      } else if (now - u.started >= UNREADY_TIMEOUT) {
        unpublish(u.key);
        cancel_handles.erase(u.key);
      } else {
        still.push_back(std::move(u));
      }
    }
    // Services pushed while polling (none today) are kept after the survivors.
    for (auto& u : unready) still.push_back(std::move(u));
    unready.swap(still);

    // Every ready peer is checked again in place (the same outcome as taking each out and putting it back
    // through push_ready, without rebuilding the map on every poll).
    {
      const Version min = min_version();
      const BanSnapshot b = bans.borrow();
      for (auto it = ready.begin(); it != ready.end();) {
        const PeerSocketAddr& key = it->first;
        auto p = it->second.svc->poll_ready();
        // A peer leaves this map when it is given a request, so one that is still here has nothing
        // to be busy with.
        if (p.state == Client::Poll::State::Pending)
          platform::panic(
              "internal error: entered unreachable code: unexpected unready peer: peers must be put into the "
              "unready_peers list after sending them a request");
        if (cancel_handles.count(key)) platform::panic("missing or unexpected cancel handle");
        const bool failed = p.state == Client::Poll::State::Failed;
        if (failed || (b && ip_is_banned(*b, IpAddr::of(key), now)) || version_of(it->second) < min) {
          // Must precede the erase, because key refers into the element being destroyed.
          unpublish(key);
          it = ready.erase(it);
          continue;
        }
        ++it;
      }
    }
    // Ends the rotation entry and the stall count of every address that dropped out above.
    std::erase_if(connection_ids, [&](const auto& p) {
      if (connected(p.first)) return false;
      stall_counts.erase(p.first);
      return true;
    });
    return !ready.empty();
  }

  // ---- dispatch ----------------------------------------------------------------------------------------

  std::optional<double> current_load(const PeerSocketAddr& key) const {
    auto it = ready.find(key);
    if (it == ready.end()) return std::nullopt;
    return it->second.load->value(clock->now());
  }

  // Compares two random candidates and takes the one with the lower load, which spreads requests
  // without scanning everyone. With two or more candidates all must be ready, or it panics; a lone
  // one is returned unchecked.
  std::optional<PeerSocketAddr> pick_less_loaded(const std::vector<PeerSocketAddr>& c) const {
    if (c.empty()) return std::nullopt;
    if (c.size() == 1) return c[0];
    std::uniform_int_distribution<std::size_t> d1(0, c.size() - 1), d2(0, c.size() - 2);
    const std::size_t i = d1(rng());
    std::size_t j = d2(rng());
    // With three candidates and a first draw of 1, a second draw of 0 stays 0 and a draw of 1
    // becomes 2, so each other index is equally likely.
    if (j >= i) ++j;  // distinct from the first draw
    auto a = current_load(c[i]);
    auto b = current_load(c[j]);
    if (!a || !b) platform::panic("supplied services are ready");
    return *b < *a ? c[j] : c[i];
  }

  // Returns copies of the keys, since sending to one removes it from the map.
  template <class Pred>
  std::vector<PeerSocketAddr> ready_keys(Pred pred) const {
    std::vector<PeerSocketAddr> out;
    for (const auto& [k, p] : ready)
      if (pred(k)) out.push_back(k);
    return out;
  }

  // The key must have been picked from the ready map with nothing sent to it since. The peer
  // leaves the map here, so it has to pass another poll before its next request.
  PeerSetResponse send_to_ready_peer(const PeerSocketAddr& key, NetworkRequest request) {
    auto it = ready.find(key);
    if (it == ready.end()) platform::panic("callers select `key` from the ready services just before calling");
    if (cancel_handles.count(key)) platform::panic("cancel handles are only used for unready service work");
    Peer peer = std::move(it->second);
    ready.erase(it);
    const bool find = std::holds_alternative<req::FindBlocks>(request) || std::holds_alternative<req::FindHeaders>(request);
    // Sidecars are never dropped for stalling.
    const bool report_stall = find && !sidecar_peers.count(key);
    auto state = std::make_shared<PeerSetResponse::State>();
    const Instant started = clock->now();
    // Paired with the finish in the callback below, so the request counts as in flight until its
    // answer is collected.
    peer.load->start();
    auto inner = peer.svc->call(std::move(request));
    std::weak_ptr<ReportQueue<StallReport>> stall = stall_reports;
    {
      platform::MutexLock lk(state->mu);  // not shared until returned; taken for the analysis
      state->inner = std::move(inner);
      state->on_done = [load = peer.load, started, clk = clock, report_stall, stall, key,
                        info = peer.info](const PeerResult& r) {
        load->finish(started, clk->now());
        if (!report_stall) return;
        auto q = stall.lock();
        if (!q) return;  // the peer set has gone
        // Any error on a find request counts as a stall. Hashes or headers clear the count, and
        // other successful answers leave it alone.
        if (!r.ok()) {
          q->push({key, info, false});
        } else if (std::holds_alternative<rsp::BlockHashes>(r.value()) ||
                   std::holds_alternative<rsp::BlockHeaders>(r.value())) {
          q->push({key, info, true});
        }
      };
    }
    push_unready(key, std::move(peer));
    return PeerSetResponse(std::move(state));
  }

  PeerSetResponse less_loaded(NetworkRequest request) {
    if (auto key = pick_less_loaded(ready_keys([](const auto&) { return true; })))
      return send_to_ready_peer(*key, std::move(request));
    return PeerSetResponse::error(no_ready_peers());
  }

  // Find route: the next ready peer in rotation, preferring full-block peers; else park the request.
  std::optional<PeerSocketAddr> rotation_pick(bool serving_only) {
    for (std::size_t i = 0; i < connection_ids.size(); ++i) {
      const auto& k = connection_ids[i].first;
      if (ready.count(k) && (!serving_only || full_block_peers.count(k))) {
        // A copy, because the rotation below moves the element that k refers to.
        const PeerSocketAddr key = k;
        // The chosen peer goes to the back and the skipped ones just before it: from A, B, C with
        // only B ready, the order becomes C, A, B.
        std::rotate(connection_ids.begin(), connection_ids.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    connection_ids.end());
        return key;
      }
    }
    return std::nullopt;
  }

  void count(std::string_view name, std::initializer_list<platform::metrics::Label> extra = {}) {
    // The network label comes first and at most one extra label is passed on.
    std::vector<platform::metrics::Label> l{{"network", network_label}};
    l.insert(l.end(), extra.begin(), extra.end());
    if (l.size() == 1) {
      platform::metrics::increment_counter(name, {l[0]});
    } else {
      platform::metrics::increment_counter(name, {l[0], l[1]});
    }
  }

  PeerSetResponse route_find(NetworkRequest request) {
    if (!ready.empty()) {
      // While any full-block peer is connected, ready or busy, only those are accepted here. With
      // none connected any ready peer will do, which is counted as a fallback.
      if (auto key = rotation_pick(!full_block_peers.empty())) {
        if (!full_block_peers.count(*key)) count("dravo.net.peer_set.find_fallback", {{"reason", "no_serving_peer"}});
        return send_to_ready_peer(*key, std::move(request));
      }
    }
    // Requests whose callers have left are cleared first, so they do not take up queue space.
    std::erase_if(request_queue, [](const FindEntry& e) { return caller_gone(e.slot); });
    if (request_queue.size() < FIND_QUEUE_CAPACITY) {
      count("dravo.net.peer_set.find_queued");
      auto slot = std::make_shared<PeerSetResponse::State>();
      {
        platform::MutexLock lk(slot->mu);  // not shared yet; taken for the analysis
        slot->queued = true;
      }
      request_queue.push_back(FindEntry{std::move(request), slot, clock->now() + QUEUE_DEADLINE});
      wakeup->wake();  // the readiness code serves the queue, also when no caller is waiting
      return PeerSetResponse(slot);
    }
    if (ready.empty()) return PeerSetResponse::error(no_ready_peers());
    // The queue is full: a ready peer of any kind is better than refusing.
    if (auto key = rotation_pick(false)) {
      count("dravo.net.peer_set.find_fallback", {{"reason", "queue_full"}});
      return send_to_ready_peer(*key, std::move(request));
    }
    return PeerSetResponse::error(no_ready_peers());
  }

  void drain_request_queue() {
    if (request_queue.empty()) return;
    const Instant now = clock->now();
    // Fixed before the loop, so entries put back are not looked at twice. Each one is taken from
    // the front and put back at the end, which keeps their order.
    const std::size_t n = request_queue.size();
    for (std::size_t i = 0; i < n; ++i) {
      FindEntry e = std::move(request_queue.front());
      request_queue.pop_front();
      if (caller_gone(e.slot)) continue;
      const bool expired = e.deadline <= now;
      if (!ready.empty()) {
        // An unexpired request holds out for a full-block peer if one is connected, an expired one
        // takes any. Without a ready peer even an expired request stays queued.
        if (auto key = rotation_pick(!expired && !full_block_peers.empty())) {
          if (!full_block_peers.count(*key))
            count("dravo.net.peer_set.find_fallback",
                  {{"reason", full_block_peers.empty() ? "no_serving_peer" : "expired"}});
          route_slot(e.slot, send_to_ready_peer(*key, std::move(e.request)));
          wakeup->wake();  // a burst of queued finds is served over consecutive polls
          continue;
        }
      }
      request_queue.push_back(std::move(e));
    }
  }

  // ---- inventory routing ----------------------------------------------------------------------------------

  static std::optional<Advertiser> named_advertiser(const NetworkRequest& r) {
    if (auto* d = std::get_if<req::BlockDownload>(&r)) return d->advertiser;
    return std::nullopt;
  }

  Choice choose_inventory_peer(const NetworkRequest& request, const InventoryHash& item) const {
    auto collect = [](auto visit) {
      KeySet s;
      visit([&](const PeerSocketAddr& p) {
        s.insert(p);
        return true;
      });
      return s;
    };
    // F failed on this item, D already delivered it and L is known to lack it. The first choices
    // avoid all three; L stays excluded throughout.
    const KeySet F = collect([&](auto f) { registry.visit_failure_peers(item, f); });
    const KeySet D = collect([&](auto f) { registry.visit_delivery_peers(item, f); });
    const KeySet L = collect([&](auto f) { registry.visit_lacking_peers(item, f); });
    auto in = [](const KeySet& s, const PeerSocketAddr& k) { return s.count(k) != 0; };

    std::optional<PeerSocketAddr> named;
    if (auto adv = named_advertiser(request); adv && *adv && !in(L, **adv)) named = **adv;

    bool others_first = false;
    if (registry.is_tracked(item)) {
      const auto [a, o] = registry.route_count_totals(item);
      // For a tracked item, retries alternate. With 0 routes each way the others go first; then 1
      // other against 0 advertiser routes favours advertisers, and 1 against 1 the others again.
      others_first = o <= a;
    } else if (named && !in(F, *named) && !in(D, *named)) {
      // For an untracked item the announcing peer is taken directly, without comparing loads, if
      // it is ready and supports compact blocks.
      auto it = ready.find(*named);
      if (it != ready.end() && it->second.info && it->second.info->compact_blocks)
        return Choice{ChoiceKind::Selected, *named, true};
    }

    std::vector<PeerSocketAddr> R = registry.advertising_peers(item);
    if (named) R.push_back(*named);
    KeySet RS(R.begin(), R.end());
    std::vector<PeerSocketAddr> A;
    {
      KeySet seen;
      // The named peer may also be among the advertisers; seen keeps it from entering twice and
      // gaining weight in the draw.
      for (const auto& k : R)
        if (ready.count(k) && !in(F, k) && !in(D, k) && seen.insert(k).second) A.push_back(k);
    }
    const bool is_block = item.kind == InventoryHash::Kind::Block;
    auto eligible = [&](bool want_full) {
      return ready_keys([&](const PeerSocketAddr& k) {
        if (in(L, k) || in(F, k) || in(D, k)) return false;
        // want_full splits candidates for blocks only. For transactions every peer that passed the
        // first test is eligible.
        return !is_block || in(full_block_peers, k) == want_full;
      });
    };
    if (others_first) {
      auto c = eligible(true);
      // Advertisers are taken out here so that this attempt really goes to someone else.
      std::erase_if(c, [&](const auto& k) { return in(RS, k); });
      if (auto k = pick_less_loaded(c)) return Choice{ChoiceKind::Selected, *k, false};
    }
    if (auto k = pick_less_loaded(A)) return Choice{ChoiceKind::Selected, *k, true};
    if (auto k = pick_less_loaded(eligible(true))) return Choice{ChoiceKind::Selected, *k, false};
    // Transactions are never queued: without a suitable ready peer they are refused.
    if (!is_block) return Choice{ChoiceKind::Refuse, {}, false};

    bool advertiser_connected = false;
    // The ready advertisers were tried above, so one found here is busy.
    for (const auto& k : R)
      if (connected(k) && !in(F, k) && !in(D, k)) advertiser_connected = true;
    bool fallback_ok = true;
    // Looks for busy peers worth waiting for. A busy advertiser rules out the later fallback to
    // peers already tried, and without one a busy full-block peer means waiting at once.
    for (const auto& [k, t] : cancel_handles) {
      if (in(L, k) || in(F, k) || in(D, k)) continue;
      if (advertiser_connected) {
        fallback_ok = false;
        break;
      }
      if (in(full_block_peers, k)) return Choice{ChoiceKind::Wait, {}, false};
    }
    // Peers outside the full-block set still get their chance before the wait for an advertiser.
    if (auto k = pick_less_loaded(eligible(false))) return Choice{ChoiceKind::Selected, *k, false};
    if (!fallback_ok) return Choice{ChoiceKind::Wait, {}, false};
    // Last resort: ask again a peer that failed or delivered before, and below wait for one if it
    // is busy. Only when none of these is connected is the request refused.
    if (auto k = pick_less_loaded(
            ready_keys([&](const PeerSocketAddr& k) { return (in(F, k) || in(D, k)) && !in(L, k); })))
      return Choice{ChoiceKind::Selected, *k, false};
    for (const auto& [k, t] : cancel_handles)
      if (!in(L, k) && (in(F, k) || in(D, k))) return Choice{ChoiceKind::Wait, {}, false};
    return Choice{ChoiceKind::Refuse, {}, false};
  }

  PeerSetResponse send_inventory_request(const PeerSocketAddr& key, NetworkRequest request, const InventoryHash& item,
                                         bool from_advertisers) {
    // Transactions raise no route counts and send no inventory reports.
    if (item.kind != InventoryHash::Kind::Block) return send_to_ready_peer(key, std::move(request));
    auto it = ready.find(key);
    if (it == ready.end()) platform::panic("inventory routing selected a ready connection");
    // Taken before sending, which moves the peer out of the map.
    const SharedConnectionInfo info = it->second.info;
    const bool tracked = registry.is_tracked(item);
    // An untracked item's first request is not counted, so the balance starts with the first
    // retry.
    if (tracked) registry.count_route(item, from_advertisers);
    PeerSetResponse inner = send_to_ready_peer(key, std::move(request));
    auto state = std::make_shared<PeerSetResponse::State>();
    std::weak_ptr<ReportQueue<InventoryReport>> q = inventory_reports;
    {
      platform::MutexLock lk(state->mu);  // not shared until returned; taken for the analysis
      // The peer's response is wrapped in a second one so that both callbacks run: the inner
      // updates load, the outer reports on the item.
      state->routed = std::move(inner);
      state->on_done = [q, key, info, item, report_delivery = from_advertisers || tracked](const PeerResult& r) {
        auto reports = q.lock();
        if (!reports) return;
        if (!r.ok()) {
          const bool nf = r.error().kind() == PeerError::Kind::NotFoundResponse;
          reports->push({key, info, item, nf ? InventoryOutcome::NotFound : InventoryOutcome::OtherFailure});
          return;
        }
        const std::vector<BlockItem>* items = nullptr;
        if (auto* b = std::get_if<rsp::Blocks>(&r.value())) items = &b->items;
        if (auto* b = std::get_if<rsp::EarlyBlocks>(&r.value())) items = &b->items;
        // Reported only for an advertiser or a tracked item, and only if at least one block really
        // came. Later requests for the same hash then turn to other peers first.
        if (items && report_delivery &&
            std::any_of(items->begin(), items->end(), [](const auto& i) { return i.is_available(); }))
          reports->push({key, info, item, InventoryOutcome::Delivered});
      };
    }
    return PeerSetResponse(std::move(state));
  }

  PeerSetResponse route_by_inventory(NetworkRequest request, const InventoryHash& item) {
    const Choice c = choose_inventory_peer(request, item);
    switch (c.kind) {
      case ChoiceKind::Selected: return send_inventory_request(c.key, std::move(request), item, c.from_advertisers);
      case ChoiceKind::Wait: {
        count("dravo.net.peer_set.inventory_queued");
        auto slot = std::make_shared<PeerSetResponse::State>();
        {
          platform::MutexLock lk(slot->mu);  // not shared yet; taken for the analysis
          slot->queued = true;
        }
        std::optional<Instant> deadline;
        // Block downloads get no deadline and stay until they are routed, refused or abandoned.
        if (!std::holds_alternative<req::BlockDownload>(request)) deadline = clock->now() + QUEUE_DEADLINE;
        inventory_queue.push_back(
            InventoryEntry{platform::log::Span::current(), std::move(request), item, slot, deadline});
        wakeup->wake();  // the readiness code serves the queue, also when no caller is waiting
        return PeerSetResponse(slot);
      }
      case ChoiceKind::Refuse: break;
    }
    count("dravo.net.peer_set.inventory_refusal", {{"kind", "instant"}});
    return PeerSetResponse::error(PeerError::not_found_registry({item}));
  }

  void drain_inventory_queue() {
    const Instant now = clock->now();
    // Abandoned entries go silently, while expired ones are answered with a not-found error. This
    // happens before routing, so neither uses up a ready peer.
    std::erase_if(inventory_queue, [&](const InventoryEntry& e) {
      if (caller_gone(e.slot)) return true;
      if (e.deadline && *e.deadline <= now) {
        count("dravo.net.peer_set.inventory_refusal", {{"kind", "waited"}});
        fail_slot(e.slot, PeerError::not_found_registry({e.item}));
        return true;
      }
      return false;
    });
    if (inventory_queue.empty()) return;
    const bool flag = queue_flag;
    bool routed = false;
    const std::size_t n = inventory_queue.size();
    for (std::size_t i = 0; i < n; ++i) {
      InventoryEntry e = std::move(inventory_queue.front());
      inventory_queue.pop_front();
      const Choice c = choose_inventory_peer(e.request, e.item);
      if (c.kind == ChoiceKind::Selected) {
        // Holds only until the next call clears the flag; without it a long queue could take every
        // peer as soon as it became ready.
        if (flag && ready.size() == 1) {
          inventory_queue.push_back(std::move(e));  // the last ready peer is left to direct callers
          continue;
        }
        {
          // The span must be entered around the send, so that the work is logged under the
          // original caller.
          const platform::log::SpanGuard entered = e.span.enter();
          route_slot(e.slot, send_inventory_request(c.key, std::move(e.request), e.item, c.from_advertisers));
        }
        routed = true;
      } else if (c.kind == ChoiceKind::Wait) {
        inventory_queue.push_back(std::move(e));
      } else {
        // Peers may have left or been recorded as lacking the item while it waited, so a queued
        // request can still be refused.
        count("dravo.net.peer_set.inventory_refusal", {{"kind", "waited"}});
        fail_slot(e.slot, PeerError::not_found_registry({e.item}));
      }
    }
    // Noted for the next call, which wakes the queue again if a peer is still ready then.
    if (routed && ready.empty()) queue_flag = true;
    // What is left may be served by the peers the routed requests come back from.
    if (routed && !inventory_queue.empty()) wakeup->wake();
  }

  // ---- fan-out ---------------------------------------------------------------------------------------------

  bool broadcast_to_all() const {
    // Only configured networks carry the policy; the main network counts as off.
    const auto* p = opts.network.parameters();
    return p != nullptr && p->node_policies().broadcast_to_all_peers;
  }
  bool is_brelm_network() const { return opts.network.is_production(); }

  // A third rounded up, unless the policy says everyone: 3 ready peers give 1, 4 give 2 and none
  // gives 0.
  std::size_t fan_out_count(std::size_t r) const { return broadcast_to_all() ? r : (r + 2) / 3; }

  std::vector<PeerSocketAddr> sample(std::vector<PeerSocketAddr> keys, std::size_t n) const {
    if (n >= keys.size()) return keys;
    // Reservoir sampling over the ready map's order.
    std::vector<PeerSocketAddr> out(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t i = n; i < keys.size(); ++i) {
      std::uniform_int_distribution<std::size_t> d(0, i);
      // A later key replaces a random earlier pick with probability n / (i + 1), which leaves all
      // keys equally likely to end up chosen.
      const std::size_t j = d(rng());
      if (j < n) out[j] = keys[i];
    }
    return out;
  }

  // Each peer gets its own copy of the request. Keys must be distinct and ready, because the first
  // send takes the peer out of the map and a repeat would panic.
  PeerSetResponse send_to_peers(const NetworkRequest& request, const std::vector<PeerSocketAddr>& keys) {
    std::vector<PeerSetResponse> parts;
    for (const auto& k : keys) {
      if (!ready.count(k)) platform::panic("selected peers are ready");
      parts.push_back(send_to_ready_peer(k, request));
    }
    auto state = std::make_shared<PeerSetResponse::State>();
    {
      platform::MutexLock lk(state->mu);  // not shared yet; taken for the analysis
      state->parts = std::move(parts);
    }
    return PeerSetResponse(std::move(state));
  }

  PeerSetResponse fan_out(const NetworkRequest& request, std::size_t n) {
    // Reached when no peer is ready, so a caller must have seen poll_ready report Ready before
    // advertising.
    if (n == 0) platform::panic("requests must be routed to at least one peer");
    if (n > ready.size()) platform::panic("requests can only be routed to ready peers");
    return send_to_peers(request, sample(ready_keys([](const auto&) { return true; }), n));
  }

  PeerSetResponse advertise_ids(const req::AdvertiseTransactionIds& r) {
    std::size_t n = fan_out_count(ready.size());
    // The node's own advertisement, which names no advertiser, goes to at least three peers on the
    // production network, or to all if fewer are ready: 4 ready peers give 3 instead of 2.
    if (!r.advertiser && is_brelm_network()) n = std::max(n, std::min<std::size_t>(ready.size(), 3));
    return fan_out(NetworkRequest(r), n);
  }

  // Every ready sidecar gets the transaction on top of the usual share of other peers. With 6
  // ready, 2 of them sidecars, the share is 2 and 4 peers are asked.
  PeerSetResponse push_transaction(const req::PushTransaction& r) {
    std::erase_if(sidecar_peers, [&](const auto& k) { return !connected(k); });
    const std::size_t n = fan_out_count(ready.size());
    std::vector<PeerSocketAddr> targets = ready_keys([&](const auto& k) { return sidecar_peers.count(k) != 0; });
    auto drawn = sample(ready_keys([&](const auto& k) { return sidecar_peers.count(k) == 0; }), n);
    targets.insert(targets.end(), drawn.begin(), drawn.end());
    KeySet waiting;
    for (const auto& k : sidecar_peers)
      if (!ready.count(k)) waiting.insert(k);
    // A newer transaction replaces one that busy sidecars had not received yet.
    pending_sidecar_push.reset();
    if (!waiting.empty()) pending_sidecar_push.emplace(NetworkRequest(r), std::move(waiting));
    return send_to_peers(NetworkRequest(r), targets);
  }

  void deliver_sidecar_push() {
    if (!pending_sidecar_push) return;
    // Taken out whole and put back only if some sidecar is still busy.
    auto push = std::move(*pending_sidecar_push);
    pending_sidecar_push.reset();
    std::erase_if(push.second, [&](const auto& k) { return banned(k); });
    for (auto it = push.second.begin(); it != push.second.end();) {
      if (ready.count(*it)) {
        (void)send_to_ready_peer(*it, push.first);  // detached: the result is not awaited
        it = push.second.erase(it);
      } else if (!connected(*it)) {
        it = push.second.erase(it);
      } else {
        ++it;
      }
    }
    if (!push.second.empty()) pending_sidecar_push = std::move(push);
  }

  // ---- upkeep ----------------------------------------------------------------------------------------------

  // At most once a minute, and never on the first check: tell the operator when no peer can serve.
  void log_peer_set_size() {
    const Instant now = clock->now();
    if (!last_peer_log) {
      last_peer_log = now;
      return;
    }
    if (now - *last_peer_log < std::chrono::seconds(60)) return;
    last_peer_log = now;

    std::vector<PeerSocketAddr> keys;
    keys.reserve(ready.size() + cancel_handles.size());
    for (const auto& [k, p] : ready) keys.push_back(k);
    for (const auto& [k, t] : cancel_handles) keys.push_back(k);
    // Gives affected connections first and distinct repeated values second: A, A, B counts as 2
    // and 1.
    const auto [dup_keys, dup_key_peers] = duplicates(keys, [](const PeerSocketAddr& k) { return k; });
    if (dup_key_peers > 0)
      platform::log::warn(kSetTarget, "duplicate peer connections in peer set",
                          {{"duplicate_connections", dup_keys}, {"duplicated_peers", dup_key_peers},
                           {"peers", keys.size()}});
    const auto [dup_ips, dup_ip_peers] = duplicates(keys, [](const PeerSocketAddr& k) { return IpAddr::of(k); });
    if (dup_ip_peers > 0)
      platform::log::info(kSetTarget, "duplicate IP addresses in peer set",
                          {{"duplicate_connections", dup_ips}, {"duplicated_peers", dup_ip_peers},
                           {"peers", keys.size()}});

    // The duplicate checks above run regardless; the rest is only for a set that cannot serve.
    if (!ready.empty()) return;
    const std::string metrics = address_metrics_text();
    if (cancel_handles.empty()) {
      platform::log::warn(kSetTarget, "network request with no peer connections. Hint: check your network connection",
                          {{"address_metrics", metrics}});
    } else {
      platform::log::info(kSetTarget,
                          "network request with no ready peers: finding more peers, waiting for " +
                              std::to_string(cancel_handles.size()) + " peers to answer requests",
                          {{"address_metrics", metrics}});
    }
  }

  std::string address_metrics_text() const {
    return opts.address_metrics ? opts.address_metrics().debug() : std::string("(unavailable)");
  }

  // (connections whose value repeats, distinct repeated values) over `keys` mapped by `value_of`.
  template <class F>
  static std::pair<std::size_t, std::size_t> duplicates(const std::vector<PeerSocketAddr>& keys, F value_of) {
    using V = decltype(value_of(keys.front()));
    using H = std::conditional_t<std::is_same_v<V, IpAddr>, IpAddrHash, PeerSocketAddrHash>;
    std::unordered_map<V, std::size_t, H> counts;
    for (const auto& k : keys) ++counts[value_of(k)];
    std::size_t connections = 0, peers = 0;
    for (const auto& [v, n] : counts) {
      if (n < 2) continue;
      connections += n;
      ++peers;
    }
    return {connections, peers};
  }

  // Sends the snapshot when an entry came or went since the last send.
  void publish_snapshot() {
    if (!snapshot_dirty) return;
    snapshot_dirty = false;
    // Subscribers share an immutable copy, so later changes to the live snapshot do not reach it.
    snapshot_tx.send(std::make_shared<const ReadyPeerSnapshot>(snapshot));
    PeerReportedHeights heights;
    heights.reserve(snapshot.size());
    for (const auto& [key, entry] : snapshot) {
      // A peer without connection info reports no height, so this map can be smaller than the
      // snapshot.
      if (entry.info) heights.emplace(key, entry.info->remote.start_height.value);
    }
    heights_tx.send(std::move(heights));
  }

  void update_metrics() {
    platform::metrics::set_gauge("pool.num_ready", {{"network", network_label}}, static_cast<double>(ready.size()));
    // Counts the live handles, since the unready list can also hold cancelled entries.
    platform::metrics::set_gauge("pool.num_unready", {{"network", network_label}},
                                 static_cast<double>(cancel_handles.size()));
    const std::size_t total = ready.size() + cancel_handles.size();
    platform::metrics::set_gauge("dravo.net.peers", {{"network", network_label}}, static_cast<double>(total));
    if (total > limit)
      platform::panic("unexpectedly exceeded configured peer set connection limit: \npeers: " +
                      std::to_string(total) + ", ready: " + std::to_string(ready.size()) +
                      ", unready: " + std::to_string(cancel_handles.size()) + ", \naddress_metrics: " + address_metrics_text());
    if (is_brelm_network()) {
      const Version min = min_version();
      const BanSnapshot b = bans.borrow();
      const Instant now = clock->now();
      // The set is eligible while at least one full-block peer has a usable entry, whether that
      // peer is ready or busy.
      eligible = std::any_of(full_block_peers.begin(), full_block_peers.end(), [&](const PeerSocketAddr& k) {
        auto it = snapshot.find(k);
        return it != snapshot.end() && usable_entry(k, it->second, min, b, now);
      });
    }
  }

  platform::Result<Readiness, PeerSetError> poll_ready() {
    // Taken before anything else, so these requests are judged by all the work of this poll.
    const bool more_maintenance = take_maintenance_requests();
    apply_stall_reports();
    drop_banned_and_outdated();
    // Bounds the work of one poll; even a limit of zero lets one peer in.
    const std::size_t budget = std::max<std::size_t>(limit, 1);
    bool budget_used_up = true;
    for (std::size_t i = 0; i < budget; ++i) {
      bool ended = false;
      auto np = discover->try_recv(ended);
      // An ended discovery stream is fatal for the poll: it returns before the queues are served
      // or a snapshot is published.
      if (ended) return platform::err(PeerSetError{"discovery stream closed"});
      if (!np) {
        budget_used_up = false;
        break;
      }
      admit(std::move(*np));
    }
    if (budget_used_up) wakeup->wake();  // the next poll admits the rest
    // Comes before the response reports are applied, so a rotation due now does not age them at
    // once.
    auto inv = registry.poll_inventory(clock->now());
    if (!inv.ok()) return platform::err(PeerSetError{inv.error().message});
    apply_inventory_reports();
    const bool any_ready = poll_unready();
    // The sidecar and full-block sets are trimmed after membership has settled and before routing
    // reads them.
    std::erase_if(sidecar_peers, [&](const auto& k) { return !connected(k); });
    std::erase_if(full_block_peers, [&](const auto& k) { return !connected(k); });
    drain_request_queue();
    log_peer_set_size();
    update_metrics();
    // Find requests were served first, so inventory requests get the peers that are left.
    drain_inventory_queue();
    publish_snapshot();
    // Answered against what was just published, and only once every waiting peer has been admitted.
    if (!budget_used_up) answer_maintenance_requests(more_maintenance);
    if (!any_ready) {
      // Asked for no faster than the candidate set hands out connection attempts: the owner polls far more
      // often, and each demand costs the crawler a task, even when there is nobody to dial. The spacing
      // holds across a peer that is ready between its requests: one busy peer (a node catching up from it)
      // is ready and busy again for every request it serves.
      const Instant now = clock->now();
      // Even the very first demand passes, and then at most one per reconnection delay however
      // often the owner polls.
      if (!last_demand_sent || now - *last_demand_sent >= MIN_PEER_RECONNECTION_DELAY) {
        last_demand_sent = now;
        (void)demand.try_send(PeerDemand{});  // a full or closed channel drops the signal
      }
      // Gives next_deadline a time to wake for. It is reset below once a peer is ready, as no
      // demand is then due.
      last_demand = last_demand_sent;
      return Readiness::Pending;
    }
    last_demand.reset();
    // Only reached with a ready peer this poll, after both queues have had their turn.
    deliver_sidecar_push();
    if (!ready.empty()) return Readiness::Ready;
    // The queues or the sidecar push took every ready peer: look at the unready ones once more.
    const bool again = poll_unready();
    // The second look may have dropped peers, and subscribers should not have to wait for the next
    // poll to see it.
    publish_snapshot();
    if (!again) return Readiness::Pending;
    drain_request_queue();
    drain_inventory_queue();
    if (!ready.empty()) return Readiness::Ready;
    wakeup->wake();  // the peers that became ready were taken at once; the next poll looks again
    return Readiness::Pending;
  }

  // Tells the owner when to poll again even if nothing wakes it. Empty if no such instant lies
  // ahead.
  std::optional<Instant> next_deadline() const {
    const Instant now = clock->now();
    std::optional<Instant> best;
    // Only instants still ahead: one already passed either was acted on by the last poll or (an expired find
    // request still queued) changes nothing until a peer becomes ready, which notifies.
    auto consider = [&](Instant t) {
      if (t > now && (!best || t < *best)) best = t;
    };
    for (const auto& u : unready) {
      auto h = cancel_handles.find(u.key);
      // The same token check as in poll_unready, so cancelled entries cause no needless wake-up.
      if (h != cancel_handles.end() && h->second == u.token) consider(u.started + UNREADY_TIMEOUT);
    }
    for (const auto& e : request_queue) consider(e.deadline);
    for (const auto& e : inventory_queue)
      if (e.deadline) consider(*e.deadline);
    if (last_demand) consider(*last_demand + MIN_PEER_RECONNECTION_DELAY);
    if (last_peer_log) consider(*last_peer_log + std::chrono::seconds(60));
    consider(registry.next_rotation());
    // The minimum version can rise without a notification, so a set with peers is polled again
    // after this interval at the latest.
    if (!ready.empty() || !cancel_handles.empty()) consider(now + MINIMUM_VERSION_RECHECK);
    return best;
  }

  PeerSetResponse call(NetworkRequest request) {
    // Set when queued inventory requests used up the ready peers: a peer that is ready again by the end of
    // this call must bring the readiness code back to the queue.
    const bool flag = std::exchange(queue_flag, false);
    auto inventory_item = [](const NetworkRequest& r) -> std::optional<InventoryHash> {
      // Only a request for exactly one item is routed by inventory. Several hashes at once go to a
      // lightly loaded peer instead.
      if (auto* b = std::get_if<req::BlocksByHash>(&r); b && b->hashes.size() == 1) return InventoryHash::block(b->hashes[0]);
      if (auto* d = std::get_if<req::BlockDownload>(&r)) return InventoryHash::block(d->hash);
      if (auto* t = std::get_if<req::TransactionsById>(&r); t && t->ids.size() == 1) {
        const auto& id = t->ids[0];
        // A witnessed id carries its auth digest along, so it is looked up under Wtx and not under
        // the plain transaction hash.
        if (id.kind == norla_chain::transaction::MempoolTxId::Kind::Witnessed) {
          InventoryHash h;
          h.kind = InventoryHash::Kind::Wtx;
          h.hash = id.id.bytes;
          h.auth_digest = id.auth_digest.bytes;
          return h;
        }
        return InventoryHash::tx(id.id);
      }
      return std::nullopt;
    };
    PeerSetResponse out = std::visit(
        Overload{
            [&](const req::FindBlocks&) { return route_find(std::move(request)); },
            [&](const req::FindHeaders&) { return route_find(std::move(request)); },
            [&](const req::PushTransaction& r) { return push_transaction(r); },
            [&](const req::AdvertiseTransactionIds& r) { return advertise_ids(r); },
            [&](const req::AdvertiseBlock&) {
              // Block advertisements are not routed here; dedicated_advertiser provides the
              // service for them.
              return PeerSetResponse::error(PeerError(PeerError::Kind::AdvertRequiresDedicatedService));
            },
            [&](const req::AdvertiseBlockToAll&) {
              return PeerSetResponse::error(PeerError(PeerError::Kind::AdvertRequiresDedicatedService));
            },
            [&](const req::PollPeerSet&) { return PeerSetResponse::ready(NetworkResponse(rsp::Nil{})); },
            [&](const auto&) {
              // The item is copied out before the request is moved into the routing.
              if (auto item = inventory_item(request)) return route_by_inventory(std::move(request), *item);
              return less_loaded(std::move(request));
            }},
        request);
    if (flag && !ready.empty() && !inventory_queue.empty()) wakeup->wake();
    // Sending has just moved peers from ready to unready, so the gauges and eligibility are
    // brought up to date.
    update_metrics();
    return out;
  }
};

PeerSet::PeerSet(PeerSetOptions options, std::shared_ptr<NewPeerChannel> discover, DemandSender demand,
                 std::unique_ptr<InventoryChangeSource> inventory_changes, WatchReceiver<BanSnapshot> bans,
                 std::function<Version()> minimum_peer_version, std::shared_ptr<const platform::Clock> clock)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(discover), std::move(demand),
                                   std::move(inventory_changes), std::move(bans), std::move(minimum_peer_version),
                                   std::move(clock))) {}
// Defined here because Impl has to be complete where the unique_ptr destroys it. Its destructor
// runs the shut-down.
PeerSet::~PeerSet() = default;

platform::Result<Readiness, PeerSetError> PeerSet::poll_ready() { return impl_->poll_ready(); }
// Advertising transaction ids panics with no ready peer, so poll_ready has to come first.
PeerSetResponse PeerSet::call(NetworkRequest request) { return impl_->call(std::move(request)); }
void PeerSet::remove(const PeerSocketAddr& key) { impl_->remove(key); }
std::size_t PeerSet::ready_count() const { return impl_->ready.size(); }
// The live handles again, so cancelled peers are not counted even before the next poll discards
// them.
std::size_t PeerSet::unready_count() const { return impl_->cancel_handles.size(); }
bool PeerSet::is_ready(const PeerSocketAddr& key) const { return impl_->ready.count(key) != 0; }
bool PeerSet::is_connected(const PeerSocketAddr& key) const { return impl_->connected(key); }
std::optional<double> PeerSet::current_load(const PeerSocketAddr& key) const { return impl_->current_load(key); }
std::size_t PeerSet::connection_limit() const { return impl_->limit; }
std::size_t PeerSet::max_conns_per_ip() const { return impl_->max_per_ip; }
// The live map, which can be ahead of what subscribers last received. The reference changes with
// later polls, so copy it to keep a state.
const ReadyPeerSnapshot& PeerSet::ready_peers() const { return impl_->snapshot; }
WatchReceiver<SharedSnapshot> PeerSet::subscribe_ready_peers() const { return impl_->snapshot_tx.subscribe(); }
// Empty when no peer has reported, which keeps that case distinct from a height of zero.
std::optional<std::uint32_t> highest_reported_height(const PeerReportedHeights& heights) {
  std::optional<std::uint32_t> best;
  for (const auto& [addr, height] : heights)
    if (!best || height > *best) best = height;
  return best;
}

WatchReceiver<PeerReportedHeights> PeerSet::subscribe_reported_heights() const {
  return impl_->heights_tx.subscribe();
}
bool PeerSet::eligible() const { return impl_->eligible; }
const InventoryRegistry& PeerSet::inventory_registry() const { return impl_->registry; }
MaintenanceSender PeerSet::maintenance_sender() const { return impl_->maintenance_tx; }
SharedPeerSetWakeup PeerSet::wakeup() const { return impl_->wakeup; }
std::optional<Instant> PeerSet::next_deadline() const { return impl_->next_deadline(); }
const std::shared_ptr<const platform::Clock>& PeerSet::clock() const { return impl_->clock; }
// Requests still in the channel are not included.
std::size_t PeerSet::held_maintenance_requests() const {
  return static_cast<std::size_t>(std::count_if(impl_->maintenance_waiters.begin(), impl_->maintenance_waiters.end(),
                                                [](const auto& w) { return w.has_value(); }));
}
// Works from its own snapshot subscription and shares the ban list, version source and clock, so
// it can judge peers without going through this object. The maintenance link gives it a way to ask
// for a poll.
DedicatedAdvertiser PeerSet::dedicated_advertiser() const {
  return DedicatedAdvertiser(subscribe_ready_peers(), impl_->bans, impl_->minimum_version, impl_->opts.network,
                             impl_->clock, MaintenanceLink{impl_->maintenance_tx, impl_->wakeup});
}
// Takes the candidates as they are. With two or more, each must be ready, because a drawn one
// without a load panics.
std::optional<PeerSocketAddr> PeerSet::pick_less_loaded(const std::vector<PeerSocketAddr>& candidates) const {
  return impl_->pick_less_loaded(candidates);
}

}  // namespace norla_network::peer_set
