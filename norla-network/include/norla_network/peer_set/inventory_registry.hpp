#pragma once
// Which connected peers recently advertised or lacked each inventory item, and what happened to the requests
// the peer set routed for it. Everything is forgotten after two 53 s rotation intervals.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norla_network/meta_addr.hpp"
#include "norla_network/peer/inbound.hpp"
#include "norla_network/peer_set/ordered_map.hpp"

namespace norla_network::peer_set {

inline constexpr std::chrono::seconds INVENTORY_ROTATION_INTERVAL{53};
inline constexpr std::size_t MAX_HASHES_PER_MAP = 1000;
inline constexpr std::size_t MAX_PEERS_PER_HASH = 70;

// Keyed per process: hashes come from peers.
struct InventoryHashHasher {
  std::size_t operator()(const InventoryHash& h) const noexcept;
};

// What the registry reads from the inventory change channel, one item per poll step.
struct InventoryLag {
  std::uint64_t count = 0;
};
struct InventoryChannelClosed {};
using InventoryEvent = std::variant<InventoryChange, InventoryLag, InventoryChannelClosed>;

// The change channel as the registry sees it: the next event, or none when nothing is waiting.
class InventoryChangeSource {
 public:
  virtual ~InventoryChangeSource() = default;
  virtual std::optional<InventoryEvent> try_next() = 0;
  // Tells `n` whenever a new event may be ready; a source that cannot leaves it for the owner's next poll.
  virtual void set_notifier(std::shared_ptr<platform::channel::Notifier> n) { (void)n; }
};
// Reads a connection inventory broadcast receiver; its lag counter becomes lag events.
std::unique_ptr<InventoryChangeSource> inventory_source(InventoryReceiver receiver);

enum class InventoryPoll : std::uint8_t { Pending, Changed };

struct InventoryRegistryError {
  std::string message;  // "channel closed"
};

class InventoryRegistry {
 public:
  using PeerStatuses = SmallOrderedMap<PeerSocketAddr, InventoryStatus>;
  using PeerSet = SmallOrderedSet<PeerSocketAddr>;
  using StatusMap = OrderedMap<InventoryHash, PeerStatuses, InventoryHashHasher>;
  using PeerMap = OrderedMap<InventoryHash, PeerSet, InventoryHashHasher>;
  using HashSet = OrderedSet<InventoryHash, InventoryHashHasher>;
  struct RouteCounts {
    std::uint64_t advertiser_routes = 0;
    std::uint64_t other_routes = 0;
  };
  using RouteMap = OrderedMap<InventoryHash, RouteCounts, InventoryHashHasher>;
  template <class M>
  struct Pair {
    M current;
    M previous;
  };

  // The first rotation is due one interval after `now`.
  InventoryRegistry(std::unique_ptr<InventoryChangeSource> changes, Instant now);

  // Rotates at most once when due, then drains the channel. The error means the channel closed.
  [[nodiscard]] platform::Result<InventoryPoll, InventoryRegistryError> poll_inventory(Instant now);
  // When the next rotation is due (for the owner's wake-up timer).
  Instant next_rotation() const noexcept { return next_rotation_; }
  // Tells `n` whenever the change source may have something new.
  void set_notifier(std::shared_ptr<platform::channel::Notifier> n) { changes_->set_notifier(std::move(n)); }

  void register_change(const InventoryChange& change);
  void rotate();

  void record_failure(const InventoryHash& hash, const PeerSocketAddr& peer);
  void record_not_found(const InventoryHash& hash, const PeerSocketAddr& peer);
  void record_delivery(const InventoryHash& hash, const PeerSocketAddr& peer);
  void record_failed_hash(const InventoryHash& hash);
  void count_route(const InventoryHash& hash, bool to_advertiser);
  void clear_failures(const PeerSocketAddr& peer);

  // Queries: both intervals, read only. The visitors stop early when `f` returns false.
  bool inventory_peer_listed(const InventoryHash& hash, const PeerSocketAddr& peer) const;
  static bool status_listed(const StatusMap& map, const InventoryHash& hash, const PeerSocketAddr& peer);
  template <class F>
  void visit_advertising_peers(const InventoryHash& hash, F&& f) const {
    visit_status(hash, InventoryStatus::Available, f);
  }
  template <class F>
  void visit_lacking_peers(const InventoryHash& hash, F&& f) const {
    if (!visit_status(hash, InventoryStatus::Missing, f)) return;
    if (auto* s = not_found_.current.find(hash); s && !s->for_each(f)) return;
    if (auto* s = not_found_.previous.find(hash)) s->for_each(f);
  }
  template <class F>
  void visit_failure_peers(const InventoryHash& hash, F&& f) const {
    visit_both(failures_, hash, f);
  }
  template <class F>
  void visit_delivery_peers(const InventoryHash& hash, F&& f) const {
    visit_both(deliveries_, hash, f);
  }
  std::vector<PeerSocketAddr> advertising_peers(const InventoryHash& hash) const;
  std::vector<PeerSocketAddr> lacking_peers(const InventoryHash& hash) const;
  std::vector<PeerSocketAddr> failure_peers(const InventoryHash& hash) const;
  std::vector<PeerSocketAddr> delivery_peers(const InventoryHash& hash) const;
  bool is_advertising(const InventoryHash& hash, const PeerSocketAddr& peer) const;
  bool is_lacking(const InventoryHash& hash, const PeerSocketAddr& peer) const;
  bool is_tracked(const InventoryHash& hash) const;
  std::pair<std::uint64_t, std::uint64_t> route_count_totals(const InventoryHash& hash) const;

  const Pair<StatusMap>& statuses() const noexcept { return statuses_; }

 private:
  template <class F>
  bool visit_status(const InventoryHash& hash, InventoryStatus want, F& f) const {
    if (auto* peers = statuses_.current.find(hash)) {
      for (const auto& [peer, st] : *peers)
        if (st == want && !inventory_peer_listed(hash, peer) && !f(peer)) return false;
    }
    if (auto* peers = statuses_.previous.find(hash)) {
      for (const auto& [peer, st] : *peers)
        if (st == want && !status_listed(statuses_.current, hash, peer) && !inventory_peer_listed(hash, peer) &&
            !f(peer))
          return false;
    }
    return true;
  }
  template <class F>
  static void visit_both(const Pair<PeerMap>& pair, const InventoryHash& hash, F& f) {
    if (auto* s = pair.current.find(hash); s && !s->for_each(f)) return;
    if (auto* s = pair.previous.find(hash)) s->for_each(f);
  }
  static void record_peer(Pair<PeerMap>& pair, const InventoryHash& hash, const PeerSocketAddr& peer);

  Pair<StatusMap> statuses_;
  Pair<PeerMap> failures_;
  Pair<PeerMap> not_found_;
  Pair<HashSet> failed_hashes_;
  Pair<PeerMap> deliveries_;
  Pair<RouteMap> route_counts_;
  Instant next_rotation_;
  std::unique_ptr<InventoryChangeSource> changes_;
};

}  // namespace norla_network::peer_set
