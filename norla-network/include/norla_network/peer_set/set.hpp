#pragma once
// The peer set: one service per connected peer, kept ready or unready; requests go to a chosen ready peer
// (two random choices by load, by inventory, in rotation for chain-tip queries, or fanned out to a share of
// the peers), and peers that fail, stall, get banned or fall below the minimum version are dropped.
// Single owner: every operation runs on the task that owns the peer set.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norla_network/address_book.hpp"
#include "norla_network/address_book_updater.hpp"
#include "norla_network/channel.hpp"
#include "norla_network/config.hpp"
#include "norla_network/peer/client.hpp"
#include "norla_network/peer/runtime.hpp"
#include "norla_network/peer_set/candidate_set.hpp"
#include "norla_network/peer_set/inventory_registry.hpp"
#include "platform/channel/mpsc.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_network::peer_set {

inline constexpr std::chrono::seconds UNREADY_TIMEOUT{20};
inline constexpr std::chrono::milliseconds QUEUE_DEADLINE{1500};
inline constexpr std::size_t FIND_QUEUE_CAPACITY = 16;
inline constexpr std::uint64_t STALL_THRESHOLD = 3;
inline constexpr std::chrono::seconds DEFAULT_RTT{21};
inline constexpr std::chrono::seconds LOAD_DECAY{200};
// The minimum peer version follows the chain tip, which tells the peer set nothing when it moves; while peers
// are connected, a poll runs at least this often so that outdated peers are still dropped.
inline constexpr std::chrono::seconds MINIMUM_VERSION_RECHECK{1};

// PeerDemand asks the crawler for more peers; senders never wait and a full channel drops it.
using DemandSender = BoundedSender<PeerDemand>;
using DemandReceiver = BoundedReceiver<PeerDemand>;

// A maintenance request: the dedicated advertiser's one-shot, answered once the published snapshot holds a
// peer it may use (right version, not banned, block-advertisement channel open). A request the peer set drops
// unanswered (it shut down) shows as the one-shot's closed end.
struct MaintenanceDone {};
using MaintenanceRequest = OneShotSender<MaintenanceDone>;
using MaintenanceReply = OneShotReceiver<MaintenanceDone>;
using MaintenanceSender = BoundedSender<MaintenanceRequest>;
inline constexpr std::size_t MAINTENANCE_CAPACITY = 3;  // both the channel and the peer set's held slots

// Wakes whoever polls the peer set: the advertiser after queuing a maintenance request, the peer set itself
// when a poll left work for the next one. Counts wake-ups for waiters on the generation.
// Its notifier is also told directly by everything the peer set's poll looks at (new peers, a peer's
// readiness or end, reports, bans, inventory changes), so its owner can sleep on it between polls.
class PeerSetWakeup {
 public:
  void wake();
  const SharedWakeup& notifier() const noexcept { return notifier_; }
  // The polling task's waker, replacing the previous one; called outside the lock, so it may take its own.
  void register_waker(std::function<void()> waker);
  std::uint64_t generation() const;

 private:
  mutable platform::Mutex mu_;
  std::function<void()> waker_ GUARDED_BY(mu_);
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;
  const SharedWakeup notifier_ = std::make_shared<Wakeup>();
};
using SharedPeerSetWakeup = std::shared_ptr<PeerSetWakeup>;

// A peer service as the peer set needs it; the connection layer's Client is one.
class PeerService {
 public:
  virtual ~PeerService() = default;
  // Ready before each call; after Failed the service is dropped and never polled again.
  virtual Client::Poll poll_ready() = 0;
  virtual ResponseFuture call(NetworkRequest request) = 0;
  virtual SharedConnectionInfo connection_info() const = 0;
  // The peer's block-advertisement channel, usable from other tasks; none when it has none.
  virtual std::shared_ptr<class AdvertSink> advert_sink() const { return nullptr; }
  // `w` is notified whenever `poll_ready`'s answer may have changed. A service that cannot tell is seen by
  // the peer set's periodic re-check only.
  virtual void watch(const SharedWakeup& w) { (void)w; }
};

// The sending end of one peer's block-advertisement channel.
class AdvertSink {
 public:
  virtual ~AdvertSink() = default;
  // Never waits; false when full or closed.
  virtual bool try_send(BlockAdvert advert) = 0;
  virtual bool is_closed() const = 0;
};
using PeerServicePtr = std::unique_ptr<PeerService>;
PeerServicePtr client_peer_service(ClientPtr client);

// The new-peer channel: bounded, and its end (every sender gone) is visible to the peer set.
struct NewPeer {
  PeerSocketAddr key;
  PeerServicePtr service;
};
class NewPeerChannel {
 public:
  explicit NewPeerChannel(std::size_t capacity);
  // False when full or when the peer set has gone (the peer is dropped).
  bool try_send(NewPeer peer);
  // Waits for capacity; false when the peer set has gone.
  bool send(NewPeer peer);
  // One sender more or less; the stream ends when the last has gone and the queue is drained.
  void add_sender();
  void drop_sender();
  std::optional<NewPeer> try_recv(bool& ended);
  void close_receiver();
  // `n` is told whenever a peer arrives or the stream ends.
  void set_notifier(std::shared_ptr<platform::channel::Notifier> n);

 private:
  platform::channel::Sender<NewPeer> tx_;
  platform::channel::Receiver<NewPeer> rx_;
  platform::Mutex mu_;
  std::size_t senders_ GUARDED_BY(mu_) = 1;  // the senders sharing `tx_`, which ends the sending side when none is left
};

// What the peer set publishes about each connected peer.
struct ReadyPeerEntry {
  SharedConnectionInfo info;
  bool is_sidecar = false;
  std::shared_ptr<AdvertSink> advert;
};
using ReadyPeerSnapshot = std::unordered_map<PeerSocketAddr, ReadyPeerEntry, PeerSocketAddrHash>;
using SharedSnapshot = std::shared_ptr<const ReadyPeerSnapshot>;

// Each connected peer's best reported height: the start height of its version message.
using PeerReportedHeights = std::unordered_map<PeerSocketAddr, std::uint32_t, PeerSocketAddrHash>;
// The highest of those heights, none without a connected peer.
std::optional<std::uint32_t> highest_reported_height(const PeerReportedHeights& heights);

// A response of the peer set: resolves once; observers (load, stall and inventory reports) run when it does.
class PeerSetResponse {
 public:
  struct State;
  explicit PeerSetResponse(std::shared_ptr<State> s);
  static PeerSetResponse ready(PeerResult result);
  static PeerSetResponse error(PeerError e) { return ready(platform::err(SharedPeerError(std::move(e)))); }
  // None while it has not resolved.
  std::optional<PeerResult> try_get();
  // Waits up to `timeout` of real time, woken by the answer itself.
  std::optional<PeerResult> wait_for(std::chrono::nanoseconds timeout) { return wait_for(timeout, {}); }
  // As `wait_for`, ending at once (with none) when `stop` is requested.
  std::optional<PeerResult> wait_for(std::chrono::nanoseconds timeout, std::stop_token stop);
  // `w` is notified whenever the response may have resolved: an answer of the peer (or of every peer of a
  // fan-out) arrived, or the peer set routed or failed a queued request. One waker at a time.
  void watch(const SharedWakeup& w);
  // Runs `f` each time a `wait_for` has looked, found no answer and is about to block; an answer given from
  // `f` still ends that wait. A sync point for tests that answer a parked waiter.
  void on_parking(std::function<void()> f);

 private:
  struct Caller;  // shared by the copies of a response; the last one going marks the request abandoned
  std::shared_ptr<State> s_;
  std::shared_ptr<Caller> caller_;
};

struct PeerSetError {
  std::string message;  // "discovery stream closed", "channel closed"
};
enum class Readiness : std::uint8_t { Pending, Ready };

struct PeerSetOptions {
  std::size_t peerset_initial_target_size = 25;
  std::size_t max_connections_per_ip = 1;
  std::vector<IpAddr> sidecar_ips;
  norla_chain::parameters::Network network;
  // The address book's current metrics, for the empty-peer-set logs and the connection-limit panic; none
  // leaves them out.
  std::function<AddressMetrics()> address_metrics;
};

class DedicatedAdvertiser;

class PeerSet {
 public:
  PeerSet(PeerSetOptions options, std::shared_ptr<NewPeerChannel> discover, DemandSender demand,
          std::unique_ptr<InventoryChangeSource> inventory_changes, WatchReceiver<BanSnapshot> bans,
          std::function<Version()> minimum_peer_version, std::shared_ptr<const platform::Clock> clock);
  ~PeerSet();
  PeerSet(const PeerSet&) = delete;
  PeerSet& operator=(const PeerSet&) = delete;

  // Upkeep: admit new peers, apply reports, move peers between unready and ready, drop failed, banned,
  // outdated and stalled peers, serve the queues, and ask for more peers when none is ready.
  [[nodiscard]] platform::Result<Readiness, PeerSetError> poll_ready();
  // Routes one request; every failure arrives through the response.
  PeerSetResponse call(NetworkRequest request);

  void remove(const PeerSocketAddr& key);

  std::size_t ready_count() const;
  std::size_t unready_count() const;
  bool is_ready(const PeerSocketAddr& key) const;
  bool is_connected(const PeerSocketAddr& key) const;
  std::optional<double> current_load(const PeerSocketAddr& key) const;
  std::size_t connection_limit() const;
  std::size_t max_conns_per_ip() const;
  const ReadyPeerSnapshot& ready_peers() const;
  // The snapshot as published after each poll, for the dedicated advertiser on other tasks.
  WatchReceiver<SharedSnapshot> subscribe_ready_peers() const;
  // The reported heights of the peers in that snapshot, published with it.
  WatchReceiver<PeerReportedHeights> subscribe_reported_heights() const;
  bool eligible() const;
  const InventoryRegistry& inventory_registry() const;

  // The maintenance channel's sending end (capacity MAINTENANCE_CAPACITY); it stays open while the peer set
  // lives, and closes (queued requests dropped unanswered) when it goes.
  MaintenanceSender maintenance_sender() const;
  // The wake-up object the owner of the peer set waits on.
  SharedPeerSetWakeup wakeup() const;
  // The earliest instant after the last poll at which a poll would act without any notification (an unready
  // peer timing out, a queued request expiring, the next demand or log line, the inventory rotation, the
  // minimum-version re-check); none when only a notification can give it work.
  std::optional<Instant> next_deadline() const;
  const std::shared_ptr<const platform::Clock>& clock() const;
  // Maintenance requests taken from the channel and not yet answered (at most MAINTENANCE_CAPACITY).
  std::size_t held_maintenance_requests() const;
  // The dedicated advertiser over this peer set's snapshot, bans, minimum version and maintenance channel.
  DedicatedAdvertiser dedicated_advertiser() const;
  // The chosen key among `candidates`: two distinct random draws, the second only when strictly less loaded.
  std::optional<PeerSocketAddr> pick_less_loaded(const std::vector<PeerSocketAddr>& candidates) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace norla_network::peer_set
