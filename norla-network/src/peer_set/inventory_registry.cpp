/*
 * Remembers which peers advertised, lacked, failed or delivered each hash, so that a request can
 * go to a peer likely to answer it. poll_inventory has to be called regularly: it retires old
 * knowledge first and then takes in the waiting changes, while the record functions are called
 * directly as answers arrive. Writes go to the current half of each pair and the lookups here read
 * both halves, so a fact lasts more than one rotation interval but is gone after two timely
 * rotations. The maps are kept bounded by dropping their oldest entries.
 */
#include "norla_network/peer_set/inventory_registry.hpp"

#include <cstring>
#include <limits>

#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace norla_network::peer_set {

namespace {
constexpr std::string_view kInventoryRegistryTarget = "norla_network::peer_set::inventory_registry";

// Drawn once per process, so hash values mean nothing outside this run and must not be stored or
// sent.
const std::uint64_t kSeed = platform::os_random_u64();

// Both the shifts and the multiplications by odd constants can be undone, so two different inputs
// never give the same output here. Zero maps to zero.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Compares with max - b, which cannot wrap, instead of testing the sum afterwards. For b = 1, a =
// max - 1 gives max by plain addition and a = max stays at max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

class ReceiverSource final : public InventoryChangeSource {
 public:
  // rx_ is declared before seen_lag_, so the starting count is read from the receiver after it has
  // moved in. Losses from before that moment are never reported.
  explicit ReceiverSource(InventoryReceiver r) : rx_(std::move(r)), seen_lag_(rx_.lagged()) {}
  std::optional<InventoryEvent> try_next() override {
    // Report a lag before the changes that followed the lost ones.
    const std::uint64_t lag = rx_.lagged();
    // The receiver's count is cumulative and only its growth is passed on: a count of 5 after 3
    // was seen yields a lag of 2, once.
    if (lag > seen_lag_) {
      const std::uint64_t n = lag - seen_lag_;
      seen_lag_ = lag;
      return InventoryEvent{InventoryLag{n}};
    }
    if (auto c = rx_.try_recv()) return InventoryEvent{std::move(*c)};
    return std::nullopt;
  }
  void set_notifier(std::shared_ptr<platform::channel::Notifier> n) override { rx_.set_notifier(std::move(n)); }

 private:
  InventoryReceiver rx_;
  std::uint64_t seen_lag_;
};

// A moved-from map has no specified content, hence the explicit fresh one. The old previous half
// is destroyed here, which is the only way entries age out.
template <class M>
void rotate_pair(InventoryRegistry::Pair<M>& p) {
  p.previous = std::move(p.current);
  p.current = M();
}
}  // namespace

// Each word is mixed into the result of the one before, so the order of the words matters. memcpy
// reads them without any alignment demand on the byte array.
std::size_t InventoryHashHasher::operator()(const InventoryHash& h) const noexcept {
  std::uint64_t acc = mix(kSeed ^ static_cast<std::uint64_t>(h.kind));
  for (std::size_t i = 0; i < 32; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, h.hash.data() + i, 8);
    acc = mix(acc ^ w);
  }
  // Only Wtx folds in the auth digest. Two Tx or Block hashes that differ in that field alone land
  // on the same value.
  if (h.kind == InventoryHash::Kind::Wtx) {
    for (std::size_t i = 0; i < 32; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, h.auth_digest.data() + i, 8);
      acc = mix(acc ^ w);
    }
  }
  return static_cast<std::size_t>(acc);
}

std::unique_ptr<InventoryChangeSource> inventory_source(InventoryReceiver receiver) {
  return std::make_unique<ReceiverSource>(std::move(receiver));
}

InventoryRegistry::InventoryRegistry(std::unique_ptr<InventoryChangeSource> changes, Instant now)
    : next_rotation_(now + INVENTORY_ROTATION_INTERVAL), changes_(std::move(changes)) {
  // poll_inventory uses the source without a null check.
  BRELM_ASSERT(changes_ != nullptr, "inventory registry needs a change source");
}

// Rotation comes before draining, so that fresh changes land in the new current half and get their
// full lifetime. Changed means a rotation or at least one change. On the error return, changes
// already taken stay registered.
platform::Result<InventoryPoll, InventoryRegistryError> InventoryRegistry::poll_inventory(Instant now) {
  InventoryPoll result = InventoryPoll::Pending;
  if (now >= next_rotation_) {
    // Overdue ticks are not made up: one rotation, and the next a full interval after this one.
    rotate();
    next_rotation_ = now + INVENTORY_ROTATION_INTERVAL;
    result = InventoryPoll::Changed;
  }
  while (auto ev = changes_->try_next()) {
    if (auto* c = std::get_if<InventoryChange>(&*ev)) {
      register_change(*c);
      result = InventoryPoll::Changed;
    } else if (auto* lag = std::get_if<InventoryLag>(&*ev)) {
      // The first counter counts lag events and the second the lost messages: a lag of 7 raises
      // the first once and the second by 7. The result stays as it was, because a lag alters no
      // entry.
      platform::metrics::increment_counter("pool.inventory.dropped", {});
      platform::metrics::increment_counter("pool.inventory.dropped.messages", {}, lag->count);
      platform::log::info(kInventoryRegistryTarget, "dropped lagged inventory advertisements", {{"count", lag->count}});
    } else {
      return platform::err(InventoryRegistryError{"channel closed"});
    }
  }
  return result;
}

void InventoryRegistry::register_change(const InventoryChange& change) {
  for (const auto& hash : change.hashes) {
    // Any other kind ends the process, so whoever feeds the change channel must filter kinds
    // first.
    if (hash.kind != InventoryHash::Kind::Tx && hash.kind != InventoryHash::Kind::Block &&
        hash.kind != InventoryHash::Kind::Wtx)
      platform::panic("unexpected inventory type: " + hash.debug() + " from peer: " + redacted_addr(change.addr));
    auto& peers = statuses_.current.get_or_append(hash);
    if (auto* st = peers.find(change.addr)) {
      // A not-found answer outranks a later advertisement within one interval.
      if (!(*st == InventoryStatus::Missing && change.status == InventoryStatus::Available)) *st = change.status;
    } else {
      peers.get_or_append(change.addr, change.status);
    }
    // Sizes are checked after each insertion, so a map is at most one over its bound for a moment.
    // The peer map is trimmed first because the reference points into the status map, which may
    // drop an entry next.
    if (peers.size() > MAX_PEERS_PER_HASH) peers.pop_oldest();
    if (statuses_.current.size() > MAX_HASHES_PER_MAP) statuses_.current.pop_oldest();
  }
}

// All six pairs turn together, so the route counts and the records that make a hash tracked cover
// the same time span.
void InventoryRegistry::rotate() {
  rotate_pair(statuses_);
  rotate_pair(failures_);
  rotate_pair(not_found_);
  rotate_pair(failed_hashes_);
  rotate_pair(deliveries_);
  rotate_pair(route_counts_);
}

// Shared by the failure, not-found and delivery records. The inner set is trimmed before the outer
// map, which owns it.
void InventoryRegistry::record_peer(Pair<PeerMap>& pair, const InventoryHash& hash, const PeerSocketAddr& peer) {
  auto& set = pair.current.touch(hash);
  set.touch(peer);
  if (set.size() > MAX_PEERS_PER_HASH) set.pop_oldest();
  if (pair.current.size() > MAX_HASHES_PER_MAP) pair.current.pop_oldest();
}

void InventoryRegistry::record_failure(const InventoryHash& hash, const PeerSocketAddr& peer) {
  record_peer(failures_, hash, peer);
}
void InventoryRegistry::record_not_found(const InventoryHash& hash, const PeerSocketAddr& peer) {
  record_peer(not_found_, hash, peer);
}
void InventoryRegistry::record_delivery(const InventoryHash& hash, const PeerSocketAddr& peer) {
  record_peer(deliveries_, hash, peer);
}

// Kept apart from the per-peer failures so that a hash stays tracked after clear_failures has
// forgotten the peer that failed.
void InventoryRegistry::record_failed_hash(const InventoryHash& hash) {
  failed_hashes_.current.touch(hash);
  if (failed_hashes_.current.size() > MAX_HASHES_PER_MAP) failed_hashes_.current.pop_oldest();
}

// Exactly one of the two counters rises per call, and it stops at the maximum instead of wrapping
// to zero, which would upset the comparison made from the totals.
void InventoryRegistry::count_route(const InventoryHash& hash, bool to_advertiser) {
  auto& c = route_counts_.current.touch(hash);
  auto& n = to_advertiser ? c.advertiser_routes : c.other_routes;
  n = saturating_add(n, 1);
  if (route_counts_.current.size() > MAX_HASHES_PER_MAP) route_counts_.current.pop_oldest();
}

// The predicate does the work: it takes the peer out of each set and then drops sets left empty.
// Not-found records are untouched.
void InventoryRegistry::clear_failures(const PeerSocketAddr& peer) {
  for (PeerMap* m : {&failures_.current, &failures_.previous}) {
    m->erase_if([&](const InventoryHash&, PeerSet& set) {
      set.erase(peer);
      return set.empty();
    });
  }
}

bool InventoryRegistry::inventory_peer_listed(const InventoryHash& hash, const PeerSocketAddr& peer) const {
  if (auto* s = not_found_.current.find(hash); s && s->contains(peer)) return true;
  if (auto* s = not_found_.previous.find(hash); s && s->contains(peer)) return true;
  return false;
}

bool InventoryRegistry::status_listed(const StatusMap& map, const InventoryHash& hash, const PeerSocketAddr& peer) {
  auto* peers = map.find(hash);
  return peers != nullptr && peers->contains(peer);
}

namespace {
// Returning true asks the visitor to go on, so the list holds every visited peer in visiting
// order.
template <class Visit>
std::vector<PeerSocketAddr> collect(Visit&& visit) {
  std::vector<PeerSocketAddr> out;
  visit([&](const PeerSocketAddr& p) {
    out.push_back(p);
    return true;
  });
  return out;
}
}  // namespace

std::vector<PeerSocketAddr> InventoryRegistry::advertising_peers(const InventoryHash& hash) const {
  return collect([&](auto f) { visit_advertising_peers(hash, f); });
}
std::vector<PeerSocketAddr> InventoryRegistry::lacking_peers(const InventoryHash& hash) const {
  return collect([&](auto f) { visit_lacking_peers(hash, f); });
}
std::vector<PeerSocketAddr> InventoryRegistry::failure_peers(const InventoryHash& hash) const {
  return collect([&](auto f) { visit_failure_peers(hash, f); });
}
std::vector<PeerSocketAddr> InventoryRegistry::delivery_peers(const InventoryHash& hash) const {
  return collect([&](auto f) { visit_delivery_peers(hash, f); });
}

// The lambda returns false on a match to stop the visit. Going on would let the next peer
// overwrite found with false.
bool InventoryRegistry::is_advertising(const InventoryHash& hash, const PeerSocketAddr& peer) const {
  bool found = false;
  visit_advertising_peers(hash, [&](const PeerSocketAddr& p) { return !(found = p == peer); });
  return found;
}
bool InventoryRegistry::is_lacking(const InventoryHash& hash, const PeerSocketAddr& peer) const {
  bool found = false;
  visit_lacking_peers(hash, [&](const PeerSocketAddr& p) { return !(found = p == peer); });
  return found;
}

// A hash is tracked once a request for it failed or a delivery was recorded, in either half. Sets
// that have become empty do not count.
bool InventoryRegistry::is_tracked(const InventoryHash& hash) const {
  if (failed_hashes_.current.contains(hash) || failed_hashes_.previous.contains(hash)) return true;
  if (auto* s = deliveries_.current.find(hash); s && !s->empty()) return true;
  if (auto* s = deliveries_.previous.find(hash); s && !s->empty()) return true;
  return false;
}

// Sums both halves, so a rotation does not reset the balance: 2 and 1 now plus 1 and 0 before
// gives 3 and 1.
std::pair<std::uint64_t, std::uint64_t> InventoryRegistry::route_count_totals(const InventoryHash& hash) const {
  RouteCounts cur, prev;
  if (auto* c = route_counts_.current.find(hash)) cur = *c;
  if (auto* c = route_counts_.previous.find(hash)) prev = *c;
  return {saturating_add(cur.advertiser_routes, prev.advertiser_routes),
          saturating_add(cur.other_routes, prev.other_routes)};
}

}  // namespace norla_network::peer_set
