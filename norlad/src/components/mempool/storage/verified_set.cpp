/*
 * Keeps the verified transactions along with indexes derived from them: spent outpoints,
 * nullifiers, conflict keys, created outputs, dependency links, eviction weights and running
 * totals. admit tests a candidate against these before changing them, then adds its share to each;
 * remove_one takes that share out again. Members are removed together with their dependents, so
 * that none outlives a transaction whose output it spends. evict_random draws its victim by weight
 * through WeightIndex, a Fenwick tree whose slots stay packed.
 */
#include "norlad/components/mempool/verified_set.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "norla_chain/primitives/field_checks.hpp"
#include "platform/log.hpp"
#include "platform/metrics.hpp"
#include "platform/panic.hpp"
#include "platform/random.hpp"

namespace norlad::components::mempool {

namespace tx = norla_chain::transaction;
namespace tp = norla_chain::transparent;

namespace {
constexpr std::string_view kVerifiedSetTarget = "norlad::components::mempool::storage::verified_set";
}

// Equal keys hash alike because just the kind and the leading payload bytes are mixed; keys that
// differ later in the payload merely collide. The payload must have at least sizeof v bytes.
std::size_t ZaviConflictKeyHasher::operator()(const ZaviConflictKey& k) const noexcept {
  std::size_t v = 0;
  std::memcpy(&v, k.payload.data(), sizeof v);
  return v ^ (static_cast<std::size_t>(k.kind) * 0x9E3779B97F4A7C15ull);
}

namespace {
bool action_nullifier_in_set(const NullifierSet& set, const tx::Action& action, const char* what) {
  // Comes before the empty-set shortcut, so a non-canonical value panics even when there is
  // nothing to compare it with.
  if (!norla_chain::primitives::is_canonical_moravi_base(action.nf)) platform::panic(what);
  if (set.empty()) return false;
  return set.contains(action.nf);
}
}  // namespace

bool tesmara_nullifier_in_set(const NullifierSet& set, const tx::Action& action) {
  return action_nullifier_in_set(set, action, "tesmara nullifier from valid transaction");
}

bool harvenel_nullifier_in_set(const NullifierSet& set, const tx::Action& action) {
  return action_nullifier_in_set(set, action, "harvenel nullifier from valid transaction");
}

bool action_nullifier_in_sets(const tx::Transaction& t, const NullifierSet& tesmara, const NullifierSet& harvenel) {
  if (const auto& b = t.data().tesmara_bundle)
    for (const auto& a : b->actions())
      if (tesmara_nullifier_in_set(tesmara, a)) return true;
  if (const auto& b = t.data().harvenel_bundle)
    for (const auto& a : b->actions())
      if (harvenel_nullifier_in_set(harvenel, a)) return true;
  return false;
}

// The map is keyed by mined hash, so a hit may still be a different unmined form. The kind must
// match too, and for Witnessed ids also the auth digest; otherwise the answer is null.
const tx::UnminedTx* verified_transaction_by_unmined_id(
    const std::unordered_map<TxHash, VerifiedMempoolTx, TxHashHasher>& verified, const tx::MempoolTxId& id) {
  const auto it = verified.find(id.id);
  if (it == verified.end()) return nullptr;
  const tx::UnminedTx& held = it->second.unmined();
  if (held.id.kind != id.kind || held.id.id != id.id) return nullptr;
  if (id.kind == tx::MempoolTxId::Kind::Witnessed && held.id.auth_digest != id.auth_digest) return nullptr;
  return &held;
}

std::vector<OutPoint> spent_outpoints(const tx::Transaction& t) {
  std::vector<OutPoint> out;
  const auto& bundle = t.data().transparent_bundle;
  if (!bundle) return out;
  out.reserve(bundle->vin.size());
  for (const auto& in : bundle->vin) {
    // Null prevouts name no real output. Listing them would make unrelated transactions appear to
    // spend the same thing.
    if (in.prevout.is_null()) continue;
    out.push_back(OutPoint{tx::Hash{in.prevout.hash}, in.prevout.index});
  }
  return out;
}

VerifiedSet::VerifiedSet(const ZaviRules& zavi, std::optional<std::uint64_t> seed,
                         std::shared_ptr<const platform::Clock> clock)
    : zavi_(zavi), rng_(seed ? *seed : platform::os_random_u64()), clock_(std::move(clock)) {}

VerifiedSet::~VerifiedSet() { clear_all(); }

const VerifiedMempoolTx* VerifiedSet::find(const TxHash& id) const {
  auto it = verified_by_id_.find(id);
  return it == verified_by_id_.end() ? nullptr : &it->second;
}

// Outputs stay listed after another member spends them and go when their creator is removed, so a
// hit does not mean unspent.
const tp::Output* VerifiedSet::created_output(const OutPoint& op) const {
  auto it = mempool_outputs_.find(op);
  return it == mempool_outputs_.end() ? nullptr : &it->second;
}

// Every check that can refuse comes before the first change, so an error leaves the set as it was.
// Spend conflicts are tested before missing outputs, and a transaction with both faults reports
// SpendConflict.
platform::Status<StorageEffectsTipError> VerifiedSet::admit(VerifiedMempoolTx v, std::span<const OutPoint> spent_member,
                                                           PendingOutputs& pending,
                                                           std::optional<std::uint32_t> tip_height) {
  using E = StorageEffectsTipError;
  const tx::Transaction& t = v.transaction();

  std::vector<ZaviConflictKey> keys;
  // The rules are tested at the height of the next block: with the tip at 99, activation at 100
  // already counts. Without a tip no keys are computed, and the deposit limits below are skipped
  // as well.
  if (tip_height && zavi_rules_enabled_ && zavi_.active_at(*tip_height + 1)) {
    auto computed = zavi_.conflict_keys(t);
    // A transaction whose keys cannot be computed is refused, since its conflicts could not be
    // checked.
    if (!computed.ok()) return platform::err(E::SpendConflict);
    keys = std::move(*computed);
  }

  const auto inputs = spent_outpoints(t);
  for (const auto& op : inputs)
    if (spent_outpoints_.contains(op)) return platform::err(E::SpendConflict);
  bool conflict = false;
  for (const tx::Bytes32& n : t.mulvec_nullifiers()) conflict = conflict || mulvec_nullifiers_.contains(n);
  for (const tx::Bytes32& n : t.velmont_nullifiers()) conflict = conflict || velmont_nullifiers_.contains(n);
  conflict = conflict || action_nullifier_in_sets(t, tesmara_nullifiers_, harvenel_nullifiers_);
  if (conflict) return platform::err(E::SpendConflict);
  for (const auto& k : keys)
    if (zavi_keys_.contains(k)) return platform::err(E::SpendConflict);

  std::optional<std::uint64_t> deposit;
  if (zavi_rules_enabled_ && !keys.empty()) {
    if (auto s = zavi_.deposit_payload_size(t)) {
      // Refuses once kMaxZaviDeposits deposits are held.
      if (zavi_deposit_bytes_.size() > kMaxZaviDeposits - 1) return platform::err(E::SpendConflict);
      std::uint64_t total = 0;
      for (const auto& [_, b] : zavi_deposit_bytes_) total += b;
      // Compared without overflow: a payload size near 2^64 must not wrap below the limit.
      if (*s >= kZaviDepositBytesLimit || total >= kZaviDepositBytesLimit - *s) return platform::err(E::SpendConflict);
      deposit = *s;
    }
  }

  // Each of these outputs must belong to a current member, or the graph would link to a parent
  // that is not in the set.
  for (const auto& op : spent_member)
    if (!mempool_outputs_.contains(op)) return platform::err(E::MissingOutput);

  const TxHash id = v.mined_id();
  if (deposit) zavi_deposit_bytes_[id] = *deposit;
  graph_.add_edges(id, spent_member);
  if (const auto& bundle = t.data().transparent_bundle) {
    for (std::size_t i = 0; i < bundle->vout.size(); ++i) {
      const OutPoint op = tp::outpoint_from_usize(id, i);
      tp::Output out = tp::output_from_library_txout(bundle->vout[i]);
      // The set stores its copy first, because the next line moves out away to whoever waits for
      // this output.
      mempool_outputs_.insert_or_assign(op, out);
      pending.respond(op, std::move(out));
    }
  }
  for (const auto& op : inputs) spent_outpoints_.insert(op);
  for (const tx::Bytes32& n : t.mulvec_nullifiers()) mulvec_nullifiers_.insert(n);
  for (const tx::Bytes32& n : t.velmont_nullifiers()) velmont_nullifiers_.insert(n);
  for (const tx::Bytes32& n : t.tesmara_nullifiers()) tesmara_nullifiers_.insert(n);
  for (const tx::Bytes32& n : t.harvenel_nullifiers()) harvenel_nullifiers_.insert(n);
  for (const auto& k : keys) zavi_keys_.insert(k);
  serialized_bytes_ += v.unmined().encoded_size;
  cost_total_ += v.cost();
  count_in_gauges(v, 1.0);
  // The weight goes in under the same id as the member; evict_random panics if it draws an id that
  // is not in the set.
  eviction_weights_.add(id, v.eviction_weight());
  v.time_added = clock_->wall_now();
  v.height = tip_height;
  // v is moved last, since t refers into it and the steps above still read both.
  verified_by_id_.insert_or_assign(id, std::move(v));
  publish_gauges();
  return {};
}

// Undoes what admit added for a single member, except its graph links, which the caller must
// already have dropped. An unknown id is logged and yields nullopt. Gauges are counted here but
// published by the caller.
std::optional<VerifiedMempoolTx> VerifiedSet::remove_one(const TxHash& id) {
  // Extracting keeps the transaction alive outside the map, so its nullifiers, outputs and costs
  // can still be read while the indexes are undone.
  auto node = verified_by_id_.extract(id);
  if (node.empty()) {
    platform::log::event(platform::log::Level::Warn, kVerifiedSetTarget, "invalid transaction key",
                         {{"key_to_remove", id.debug()}});
    return std::nullopt;
  }
  VerifiedMempoolTx v = std::move(node.mapped());
  const tx::Transaction& t = v.transaction();
  serialized_bytes_ -= v.unmined().encoded_size;
  cost_total_ -= v.cost();
  count_in_gauges(v, -1.0);
  eviction_weights_.remove(id);
  zavi_deposit_bytes_.erase(id);
  if (!zavi_keys_.empty()) {
    // Members do not store their keys, so they are derived again from the transaction.
    auto keys = zavi_.conflict_keys(t);
    if (keys.ok())
      for (const auto& k : *keys) zavi_keys_.erase(k);
  }
  if (const auto& bundle = t.data().transparent_bundle)
    for (std::size_t i = 0; i < bundle->vout.size(); ++i) mempool_outputs_.erase(tp::outpoint_from_usize(id, i));
  for (const auto& op : spent_outpoints(t)) spent_outpoints_.erase(op);
  for (const tx::Bytes32& n : t.mulvec_nullifiers()) mulvec_nullifiers_.erase(n);
  for (const tx::Bytes32& n : t.velmont_nullifiers()) velmont_nullifiers_.erase(n);
  for (const tx::Bytes32& n : t.tesmara_nullifiers()) tesmara_nullifiers_.erase(n);
  for (const tx::Bytes32& n : t.harvenel_nullifiers()) harvenel_nullifiers_.erase(n);
  return v;
}

std::vector<VerifiedMempoolTx> VerifiedSet::verified_set_remove_with_dependents(const TxHash& id) {
  std::vector<VerifiedMempoolTx> removed;
  for (const auto& child : graph_.remove_descendants(id))
    if (auto v = remove_one(child)) removed.push_back(std::move(*v));
  // The requested transaction goes last; evict_random relies on this when it takes the back
  // element as the victim.
  if (auto v = remove_one(id)) removed.push_back(std::move(*v));
  publish_gauges();
  return removed;
}

UnminedTxKeySet VerifiedSet::remove_matching(const std::function<bool(const VerifiedMempoolTx&)>& predicate) {
  // Ids are copied out first because removal would invalidate the walk over verified_by_id_.
  std::vector<TxHash> selected;
  for (const auto& [id, v] : verified_by_id_)
    if (predicate(v)) selected.push_back(id);
  UnminedTxKeySet result;
  for (const auto& id : selected) {
    // An earlier removal may have taken this one as a dependent. The result therefore holds more
    // than the matches: dependents are included even if the predicate refused them.
    if (!contains(id)) continue;
    for (const auto& v : verified_set_remove_with_dependents(id)) result.insert(v.id());
  }
  return result;
}

VerifiedMempoolTx VerifiedSet::evict_random() {
  const std::uint64_t total = eviction_weights_.total();
  // A total of 0 must stop here, as total - 1 would wrap to the largest 64-bit value.
  if (eviction_weights_.size() == 0 || total == 0)
    platform::panic("there is at least one weight, all weights are non-negative, and the total is positive");
  const std::uint64_t draw = std::uniform_int_distribution<std::uint64_t>(0, total - 1)(rng_);
  // Copied, not bound as a reference: find returns an element of ids_, and the removal below
  // rewrites that vector.
  const TxHash victim = eviction_weights_.find(draw);
  if (!contains(victim)) platform::panic("should have a key at every index in the distribution");
  auto removed = verified_set_remove_with_dependents(victim);
  BRELM_ASSERT(!removed.empty(), "an evicted member is removed");
  return std::move(removed.back());
}

// ---- WeightIndex ----

std::uint64_t VerifiedSet::WeightIndex::prefix(std::size_t count) const {
  std::uint64_t sum = 0;
  for (std::size_t i = count; i > 0; i &= i - 1) sum += tree_[i];
  return sum;
}

void VerifiedSet::WeightIndex::update(std::size_t slot, std::uint64_t old_weight, std::uint64_t new_weight) {
  // Unsigned wrap-around adds the (possibly negative) difference exactly.
  const std::uint64_t delta = new_weight - old_weight;
  // Nodes are numbered from 1, and adding the lowest set bit leads to the next node that covers
  // this slot. Slot 4 with 8 nodes updates nodes 5, 6 and 8.
  for (std::size_t i = slot + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
  total_ += delta;
}

void VerifiedSet::WeightIndex::add(const TxHash& id, std::uint64_t weight) {
  // Adding an id again replaces its weight instead of giving it two slots.
  remove(id);
  // Node 0 is a placeholder, so tree_ is one longer than ids_ once in use.
  if (tree_.empty()) tree_.push_back(0);
  const std::size_t slot = ids_.size();
  const std::size_t i = slot + 1;
  // A new last node covers (i - lowbit(i), i]: its own weight plus the slots before it in that range.
  tree_.push_back(weight + prefix(i - 1) - prefix(i - (i & (~i + 1))));
  // With weights 5, 2, 4 held and 7 added, the new node 4 spans all four slots and stores 7 + 11 =
  // 18.
  ids_.push_back(id);
  weights_.push_back(weight);
  slot_of_[id] = slot;
  total_ += weight;
}

// Keeps the slots packed by moving the last entry into the gap. Removing the first of 5, 2, 4
// leaves 4, 2 and a total of 6. An unknown id is ignored.
void VerifiedSet::WeightIndex::remove(const TxHash& id) {
  auto it = slot_of_.find(id);
  if (it == slot_of_.end()) return;
  const std::size_t slot = it->second;
  const std::size_t last = ids_.size() - 1;
  slot_of_.erase(it);
  if (slot != last) {
    update(slot, weights_[slot], weights_[last]);
    weights_[slot] = weights_[last];
    ids_[slot] = ids_[last];
    slot_of_[ids_[slot]] = slot;
  }
  // Brings total_ down by the last weight, which after a swap is counted twice.
  update(last, weights_[last], 0);
  ids_.pop_back();
  weights_.pop_back();
  tree_.pop_back();  // the last node is covered by no other
}

void VerifiedSet::WeightIndex::clear() {
  ids_.clear();
  weights_.clear();
  tree_.clear();
  slot_of_.clear();
  total_ = 0;
}

// Maps a draw in [0, total) to an entry in proportion to its weight. With weights 5, 0, 3, draws 0
// to 4 give slot 0 and 5 to 7 give slot 2, so a zero weight is not picked.
const TxHash& VerifiedSet::WeightIndex::find(std::uint64_t draw) const {
  // Fenwick descent: the first slot whose cumulative weight exceeds the draw.
  std::size_t pos = 0;
  std::size_t step = 1;
  while (step * 2 < tree_.size()) step *= 2;
  for (; step > 0; step /= 2) {
    if (pos + step < tree_.size() && tree_[pos + step] <= draw) {
      // The skipped node's weight is taken off the draw, so later steps compare with what remains.
      pos += step;
      draw -= tree_[pos];
    }
  }
  if (pos >= ids_.size()) platform::panic("should have a key at every index in the distribution");
  return ids_[pos];
}

// The totals and the weight index must be reset along with the maps, or later additions would
// build on stale sums. Publishing comes last so that the gauges show the empty state.
void VerifiedSet::clear_all() {
  verified_by_id_.clear();
  graph_.clear();
  spent_outpoints_.clear();
  mulvec_nullifiers_.clear();
  velmont_nullifiers_.clear();
  tesmara_nullifiers_.clear();
  harvenel_nullifiers_.clear();
  zavi_keys_.clear();
  zavi_deposit_bytes_.clear();
  mempool_outputs_.clear();
  serialized_bytes_ = 0;
  cost_total_ = 0;
  gauges_ = GaugeTotals{};
  eviction_weights_.clear();
  publish_gauges();
}

// Called with 1.0 on admission and -1.0 on removal. The same member must land in the same bucket
// both times, so weight_ratio must not change while it is held.
void VerifiedSet::count_in_gauges(const VerifiedMempoolTx& v, double sign) {
  const float r = v.accepted.weight_ratio;
  const double z = sign * static_cast<double>(v.unmined().encoded_size);
  const double u = sign * static_cast<double>(v.accepted.unpaid_action_count);
  gauges_.paid += sign * (static_cast<double>(v.accepted.logical_actions) -
                          static_cast<double>(v.accepted.unpaid_action_count));
  // Buckets are tested from the top with strict bounds: 2.5 and 3.0 both go to index 3, and 1.0
  // has a bucket of its own.
  if (r > 3.0f) {
    gauges_.weighted[4] += z;
  } else if (r > 2.0f) {
    gauges_.weighted[3] += z;
  } else if (r > 1.0f) {
    gauges_.weighted[2] += z;
  } else if (r == 1.0f) {
    gauges_.weighted[1] += z;
  } else {
    // Also a ratio that is not a number.
    gauges_.weighted[0] += z;
    // Unpaid actions are split by ratio just below 1, so 0.5 goes to index 2. For a ratio that is
    // not a number each comparison is false and it ends in index 4.
    const int b = r < 0.2f ? 0 : r < 0.4f ? 1 : r < 0.6f ? 2 : r < 0.8f ? 3 : 4;
    gauges_.unpaid[b] += u;
  }
}

namespace {
// Label order must match the bucket indexes used in count_in_gauges, since the two are tied by
// position alone.
struct GaugeHandles {
  platform::metrics::Gauge unpaid[5];
  platform::metrics::Gauge weighted[5];
  platform::metrics::Gauge paid, transactions, bytes, cost;
  GaugeHandles() {
    namespace m = platform::metrics;
    static constexpr const char* kUnpaid[] = {"< 0.2", "< 0.4", "< 0.6", "< 0.8", "< 1"};
    static constexpr const char* kWeighted[] = {"< 1", "1", "> 1", "> 2", "> 3"};
    for (int i = 0; i < 5; ++i) {
      unpaid[i] = m::gauge("dravo.mempool.actions.unpaid", {{"bk", kUnpaid[i]}});
      weighted[i] = m::gauge("dravo.mempool.size.weighted", {{"bk", kWeighted[i]}});
    }
    paid = m::gauge("dravo.mempool.actions.paid");
    transactions = m::gauge("dravo.mempool.size.transactions");
    bytes = m::gauge("dravo.mempool.size.bytes");
    cost = m::gauge("dravo.mempool.cost.bytes");
  }
};
}  // namespace

void VerifiedSet::publish_gauges() const {
  // The handles are made once, on the first call, and shared by all sets in the process, so the
  // last set to publish decides the values shown.
  static const GaugeHandles g;
  for (int i = 0; i < 5; ++i) {
    g.unpaid[i].set(gauges_.unpaid[i]);
    g.weighted[i].set(gauges_.weighted[i]);
  }
  g.paid.set(gauges_.paid);
  g.transactions.set(static_cast<double>(verified_by_id_.size()));
  g.bytes.set(static_cast<double>(serialized_bytes_));
  g.cost.set(static_cast<double>(cost_total_));
}

}  // namespace norlad::components::mempool
