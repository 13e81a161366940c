/*
 * Holds the mempool's state: the verified members plus a memory of ids that were refused or
 * removed. insert_verified runs the rejection lookup, the standardness checks and the admission in
 * that order, then evicts at random until the cost limit holds. Rejections are kept by scope:
 * exact_tip_ by full unmined key, effects_tip_ by mined id, and effects_chain_ by mined id in
 * timed lists, one per reason. prune_tip_rejections empties the tip maps except for pool
 * rejections, while the timed lists age out by the clock.
 */
#include "norlad/components/mempool/storage.hpp"

#include <set>

#include "platform/metrics.hpp"
#include "platform/panic.hpp"

namespace norlad::components::mempool {

namespace tx = norla_chain::transaction;

namespace {

std::shared_ptr<const platform::Clock> storage_clock_or_system(std::shared_ptr<const platform::Clock> c) {
  return c ? std::move(c) : platform::system_clock();
}

// The kind has no effect where just mined_id() is read, as in the EffectsChain branch of
// remember_rejection.
UnminedTxKey legacy_key(const TxHash& id) {
  UnminedTxKey k;
  k.kind = UnminedTxKey::Kind::Legacy;
  k.id = id;
  return k;
}

}  // namespace

// ---- EvictionList ----

EvictionList::EvictionList(std::size_t max_entries, std::chrono::nanoseconds memory_span,
                           std::shared_ptr<const platform::Clock> clock)
    : memory_span_(memory_span), max_entries_(max_entries), clock_(storage_clock_or_system(std::move(clock))) {}

// Entries are appended in time order, so the scan stops at the first one still fresh. With a span
// of 60 s, an entry aged exactly 60 s stays and an older one goes. Both containers must hold the
// same ids, and a mismatch panics.
void EvictionList::drop_expired() {
  const auto now = clock_->now();
  while (!ordered_entries_.empty()) {
    const TxHash& oldest = ordered_entries_.front();
    auto it = unique_entries_.find(oldest);
    if (it == unique_entries_.end())
      platform::panic("all entries should exist in both ordered_entries and unique_entries, missing " +
                      oldest.to_hex() + " in unique_entries");
    if (now - it->second <= memory_span_) return;
    unique_entries_.erase(it);
    ordered_entries_.pop_front();
  }
}

std::size_t EvictionList::live_count() {
  drop_expired();
  return unique_entries_.size();
}

void EvictionList::remember(const TxHash& id) {
  drop_expired();
  // At the limit the oldest id makes room for the new one. With a limit of 0 the list still holds
  // the newest id, because an empty list has nothing to drop.
  if (live_count() >= max_entries_ && !ordered_entries_.empty()) {
    unique_entries_.erase(ordered_entries_.front());
    ordered_entries_.pop_front();
  }
  // An id may come back once its old entry has expired, since that entry was dropped above;
  // repeating it sooner panics.
  if (!unique_entries_.emplace(id, clock_->now()).second)
    platform::panic("an already-evicted transaction should not be evicted again");
  ordered_entries_.push_back(id);
}

// A const lookup cannot prune, so the age is tested here and an expired entry still in the map
// counts as absent.
bool EvictionList::holds(const TxHash& id) const {
  auto it = unique_entries_.find(id);
  return it != unique_entries_.end() && clock_->now() - it->second <= memory_span_;
}

// ---- Storage ----

Storage::Storage(const Config& config, const ScriptPolicy& scripts, const ZaviRules& zavi, StorageOptions options)
    : eviction_memory_time_(config.eviction_memory_time),
      scripts_(scripts),
      clock_(storage_clock_or_system(std::move(options.clock))),
      verified_(zavi, options.eviction_seed, clock_),
      tx_cost_limit_(config.tx_cost_limit),
      max_datacarrier_bytes_(config.max_datacarrier_bytes.value_or(kDefaultMaxDatacarrierBytes)) {}

Storage::~Storage() { clear_all(); }

PolicyContext Storage::policy() const {
  return PolicyContext{scripts_, verified_.zavi(), max_datacarrier_bytes_, verified_.zavi_rules_enabled()};
}

platform::Result<UnminedTxKey, MempoolError> Storage::insert_verified(VerifiedMempoolTx v,
                                                                      std::span<const OutPoint> spent_member,
                                                                      std::optional<std::uint32_t> tip_height) {
  // Copied before v is moved into admit, because the key is needed afterwards for rejections and
  // for spotting the transaction among the victims.
  const UnminedTxKey id = v.id();
  if (auto rejected = lookup_rejection(id)) return platform::err(std::move(*rejected));
  if (verified_.contains(id.mined_id())) return platform::err(MempoolError::of(MempoolError::Kind::InMempool));
  // Nothing has been added yet, so a non-standard transaction returns here without touching the
  // members or reaching the eviction loop.
  if (auto ns = storage_standard_checks(v, policy(), next_height(tip_height))) {
    remember_rejection(id, RejectionReason::of_non_standard(*ns));
    return platform::err(MempoolError::non_standard_transaction(*ns));
  }
  platform::Result<UnminedTxKey, MempoolError> result = id;
  auto admitted = verified_.admit(std::move(v), spent_member, pending_, tip_height);
  if (!admitted.ok()) {
    remember_rejection(id, RejectionReason::of_effects_tip(admitted.error()));
    result = platform::err(MempoolError::storage_effects_tip(admitted.error()));
  }
  // A refused transaction still leaves the set within the limit: the limit may have been lowered.
  while (verified_.cost_total() > tx_cost_limit_) {
    // An empty set has zero cost, so getting here means the running total no longer matches the
    // members.
    if (verified_.empty()) platform::panic("mempool is empty, but was expected to be full");
    // Dependents leave along with the victim, so one draw can lower the cost by more than the
    // victim's own share. The new transaction can be drawn too, which turns its success into an
    // error.
    VerifiedMempoolTx victim = verified_.evict_random();
    remember_rejection(victim.id(), RejectionReason::of_effects_chain(StorageEffectsChainError::RandomlyEvicted));
    if (victim.id() == id)
      result = platform::err(MempoolError::storage_effects_chain(StorageEffectsChainError::RandomlyEvicted));
  }
  return result;
}

// The narrowest scope answers first. An exact_tip_ entry blocks one unmined key, while the other
// two block whatever shares the mined id.
std::optional<MempoolError> Storage::lookup_rejection(const UnminedTxKey& id) const {
  if (auto it = exact_tip_.find(id); it != exact_tip_.end()) return MempoolError::storage_exact_tip(it->second);
  if (auto it = effects_tip_.find(id.mined_id()); it != effects_tip_.end())
    return MempoolError::storage_effects_tip(it->second);
  for (const auto& [reason, list] : effects_chain_)
    if (list.holds(id.mined_id())) return MempoolError::storage_effects_chain(reason);
  return std::nullopt;
}

// The reason's kind picks the store, and with it how long the rejection lasts and which ids it
// covers. Callers must not repeat an EffectsChain reason for an id its list still holds, as
// EvictionList::remember panics on that.
void Storage::remember_rejection(const UnminedTxKey& id, const RejectionReason& reason) {
  using K = RejectionReason::Kind;
  switch (reason.kind) {
    case K::ExactTip: exact_tip_.insert_or_assign(id, reason.exact_tip); break;
    case K::NonStandard:
      exact_tip_.insert_or_assign(id, StorageExactTipError::failed_standard(reason.non_standard));
      break;
    case K::EffectsTip: effects_tip_.insert_or_assign(id.mined_id(), reason.effects_tip); break;
    case K::EffectsChain: {
      auto it = effects_chain_.find(reason.effects_chain);
      // Lists are made on the first rejection of their kind and share the storage clock, so ages
      // are measured alike.
      if (it == effects_chain_.end())
        it = effects_chain_
                 .emplace(reason.effects_chain, EvictionList(kMaxEvictionListEntries, eviction_memory_time_, clock_))
                 .first;
      it->second.remember(id.mined_id());
      break;
    }
  }
  // Bounded without per-entry bookkeeping: an overfull tip list is forgotten as a whole.
  if (exact_tip_.size() > kMaxTipRejections) exact_tip_.clear();
  if (effects_tip_.size() > kMaxTipRejections) effects_tip_.clear();
  publish_rejection_gauges();
}

void Storage::remember_download_failure(const UnminedTxKey& id, const DownloadFailure& failure) {
  switch (failure.kind) {
    case DownloadFailure::Kind::Verification:
      remember_rejection(id, RejectionReason::of_exact_tip(StorageExactTipError::failed_verification(failure.verification)));
      break;
    case DownloadFailure::Kind::NonStandard:
      remember_rejection(id, RejectionReason::of_non_standard(failure.non_standard));
      break;
    // Other failures leave no trace, so the same id can be queued again at once.
    case DownloadFailure::Kind::Other: break;
  }
}

// Returns the keys of the expired members themselves. Dependents that remove_matching takes out
// with them are neither returned nor remembered as expired.
UnminedTxKeySet Storage::expire_transactions(std::uint32_t tip_height) {
  TxHashSet expired;
  UnminedTxKeySet keys;
  for (const auto& [id, v] : verified_.members()) {
    const std::uint32_t x = v.transaction().data().expiry_height;
    // Zero means no expiry. A height of 100 is expired at tip 100 but not yet at tip 99.
    if (x != 0 && x <= tip_height) {
      expired.insert(id);
      keys.insert(v.id());
    }
  }
  if (expired.empty()) return keys;
  // Matched against ids collected beforehand, since removal changes the map that was being walked.
  verified_.remove_matching([&](const VerifiedMempoolTx& v) { return expired.contains(v.mined_id()); });
  for (const auto& id : expired)
    remember_rejection(legacy_key(id), RejectionReason::of_effects_chain(StorageEffectsChainError::Expired));
  return keys;
}

void Storage::clear_all() {
  verified_.clear_all();
  exact_tip_.clear();
  pending_.clear();
  effects_tip_.clear();
  effects_chain_.clear();
  publish_rejection_gauges();
}

void Storage::publish_rejection_gauges() {
  std::size_t n = exact_tip_.size() + effects_tip_.size();
  // live_count drops expired entries as it counts, so publishing also trims the timed lists.
  for (auto& [_, list] : effects_chain_) n += list.live_count();
  platform::metrics::set_gauge("mempool.rejected.transaction.ids", {}, static_cast<double>(n));
  platform::metrics::set_gauge("mempool.rejected.transaction.ids.bytes", {}, static_cast<double>(n) * 33.0);
}

// Runs the same membership and rejection tests as insert_verified, before the work of fetching and
// verifying is spent. insert_verified repeats them because the state may have changed in between.
platform::Status<MempoolError> Storage::check_before_queueing(const UnminedTxKey& id) const {
  if (verified_.contains(id.mined_id())) return platform::err(MempoolError::of(MempoolError::Kind::InMempool));
  if (auto rejected = lookup_rejection(id)) return platform::err(std::move(*rejected));
  return {};
}

RemovedIds Storage::remove_mined_and_conflicting(const TxHashSet& mined_ids,
                                                 std::span<const tx::SharedTransaction> block_txs,
                                                 const BlockContext& context) {
  RemovedIds removed;
  removed.mined = verified_.remove_matching([&](const VerifiedMempoolTx& v) { return mined_ids.contains(v.mined_id()); });

  // What the block spends and reveals is gathered into sets once, so each member is then tested by
  // lookup instead of against every block transaction.
  std::unordered_set<OutPoint, norla_chain::transparent::OutPointHasher> spent;
  NullifierSet mulvec, velmont, tesmara, harvenel;
  for (const auto& t : block_txs) {
    for (const auto& op : spent_outpoints(*t)) spent.insert(op);
    for (const tx::Bytes32& n : t->mulvec_nullifiers()) mulvec.insert(n);
    for (const tx::Bytes32& n : t->velmont_nullifiers()) velmont.insert(n);
    for (const tx::Bytes32& n : t->tesmara_nullifiers()) tesmara.insert(n);
    for (const tx::Bytes32& n : t->harvenel_nullifiers()) harvenel.insert(n);
  }

  const ZaviRules& zavi = verified_.zavi();
  std::optional<std::uint32_t> coinbase_height;
  if (!block_txs.empty()) {
    const auto& bundle = block_txs.front()->data().transparent_bundle;
    // The height is taken from the first transaction, and just when its first input has a null
    // prevout. Without a height, both the conflict key step and the recheck below are skipped.
    if (bundle && !bundle->vin.empty() && bundle->vin.front().prevout.is_null()) {
      // Read without the panicking conversion: a coinbase script that does not parse has no height.
      auto first = norla_chain::transparent::input_from_library_txin(bundle->vin.front());
      if (first.ok() && first->is_coinbase()) coinbase_height = first->coinbase()->height;
    }
  }
  std::unordered_set<ZaviConflictKey, ZaviConflictKeyHasher> zavi_keys;
  // Tested at the block's own height, while admit tests the height after the tip. If no member has
  // keys there is nothing to match, and the keys of the block are not computed.
  if (coinbase_height && verified_.has_zavi_keys() && zavi.active_at(*coinbase_height)) {
    for (const auto& t : block_txs) {
      auto keys = zavi.conflict_keys(*t);
      if (!keys.ok()) continue;
      // Keys of kind 3 are ignored on both sides, here and in same_effects, although admit treats
      // them as conflicts like the others.
      for (const auto& k : *keys)
        if (k.kind != 3) zavi_keys.insert(k);
    }
  }
  bool recheck = false;
  if (coinbase_height && zavi.secondary_active_at(*coinbase_height))
    for (const auto& t : block_txs) recheck = recheck || zavi.recheck_trigger(*t);

  // True if a member shares an outpoint, a nullifier or a conflict key with the block. The cheaper
  // set lookups come first, and conflict keys are derived just when the block supplied some.
  auto same_effects = [&](const VerifiedMempoolTx& v) {
    const tx::Transaction& t = v.transaction();
    for (const auto& op : spent_outpoints(t))
      if (spent.contains(op)) return true;
    bool hit = false;
    for (const tx::Bytes32& n : t.mulvec_nullifiers()) hit = hit || mulvec.contains(n);
    for (const tx::Bytes32& n : t.velmont_nullifiers()) hit = hit || velmont.contains(n);
    if (hit || action_nullifier_in_sets(t, tesmara, harvenel)) return true;
    if (!zavi_keys.empty()) {
      auto keys = zavi.conflict_keys(t);
      if (keys.ok())
        for (const auto& k : *keys)
          if (k.kind != 3 && zavi_keys.contains(k)) return true;
    }
    return false;
  };
  // Keys are collected first and removed afterwards, because removal would change the map being
  // walked. They are also needed for the DuplicateSpend entries at the end.
  std::vector<UnminedTxKey> conflicting;
  for (const auto& [_, v] : verified_.members())
    if (same_effects(v)) conflicting.push_back(v.id());
  if (!conflicting.empty()) {
    TxHashSet conflict_ids;
    for (const auto& k : conflicting) conflict_ids.insert(k.mined_id());
    removed.invalidated =
        verified_.remove_matching([&](const VerifiedMempoolTx& v) { return conflict_ids.contains(v.mined_id()); });
  }

  if (recheck) {
    // True just when this block directly follows the last seen tip and the rules set the flag for
    // it; an unknown last tip gives false.
    const bool flag = context.last_seen_tip_hash && context.previous_block_hash == *context.last_seen_tip_hash &&
                      zavi.tip_flag(context.block_hash);
    auto rechecked = verified_.remove_matching([&](const VerifiedMempoolTx& v) {
      // Other transactions are left alone. A service publication survives just when the flag is
      // set and it has a deposit payload size.
      if (!zavi.is_service_publication(v.transaction())) return false;
      return !(flag && zavi.deposit_payload_size(v.transaction()).has_value());
    });
    removed.invalidated.merge(rechecked);
  }

  // Each mined id is remembered, whether or not it was a member, so a late copy is turned away by
  // lookup_rejection.
  for (const auto& id : mined_ids)
    remember_rejection(legacy_key(id), RejectionReason::of_effects_chain(StorageEffectsChainError::Mined));
  for (const auto& k : conflicting)
    remember_rejection(k, RejectionReason::of_effects_chain(StorageEffectsChainError::DuplicateSpend));
  pending_.prune();
  return removed;
}

// Pool rejections outlive the tip because they are the one exact_tip_ kind kept here. The timed
// effects_chain_ lists are not touched.
void Storage::prune_tip_rejections() {
  std::erase_if(exact_tip_, [](const auto& entry) { return !entry.second.is_rejected_shielded_pool(); });
  effects_tip_.clear();
}

}  // namespace norlad::components::mempool
