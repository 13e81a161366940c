/*
 * Derives a block's zAVI state from its parent's and keeps recent states in a mutex-guarded cache.
 * apply_zavi_block runs the transactions in block order, each seeing the changes of those before
 * it, and stops at the first error. The cache holds shared pointers keyed by block hash, newest
 * insertion first, and bitcoin_progress_between compares two of its entries.
 */
#include "norla_state/zavi/block_state.hpp"

#include <algorithm>

#include "brelm_zavi/service_operations.hpp"
#include "platform/thread_annotations.hpp"

namespace norla_state::zavi {

platform::Result<SharedZaviState, ZaviBlockError> apply_zavi_block(const SharedZaviState& parent, std::uint32_t height,
                                                                  std::uint32_t block_time,
                                                                  std::span<const TransactionPtr> transactions,
                                                                  const ZaviBlockRules& rules) {
  namespace zbe = zavi_block_error;
  using R = platform::Result<SharedZaviState, ZaviBlockError>;
  BRELM_ASSERT(parent != nullptr, "zAVI block application needs the parent state");
  // Copied on the first change, then changed in place.
  std::shared_ptr<ZaviState> state;
  // The rules are handed this copy and not the parent, so an error return simply discards the
  // partial changes.
  const auto mutable_state = [&]() -> ZaviState& {
    if (!state) state = std::make_shared<ZaviState>(*parent);
    return *state;
  };
  // Every block with a zAVI state may publish; a fork relay is told apart by the SPV tip the block began with.
  brelm_zavi::ServiceBlockBudget budget;
  const Hash32 spv_tip = brelm_zavi::best_bitcoin_header(parent->headers).hash;
  for (const TransactionPtr& tx : transactions) {
    if (auto carrier = service_carrier_of(*tx)) {
      // Charging comes before parsing, so the budget error wins when a carrier is both over budget
      // and malformed.
      if (rules.charge_publications) {
        if (auto charged = brelm_zavi::charge_block_budget(budget, true, carrier->summary, spv_tip); !charged.ok())
          return platform::err(zbe::Budget{std::move(charged).error()});
      }
      auto payload = parse_service_carrier_script(carrier->script);
      if (!payload.ok()) return platform::err(zbe::Carrier{payload.error()});
      auto applied = brelm_zavi::apply_bitcoin_service_operation(mutable_state(), height, block_time,
                                                                 tx->data().expiry_height, *payload);
      if (!applied.ok()) return platform::err(zbe::Service{std::move(applied).error()});
      // A carrier is finished here and is not classified as an envelope as well.
      continue;
    }
    ZaviEnvelope env = classify_zavi_transaction(*tx);
    if (const auto* r = std::get_if<Rejection>(&env)) return platform::err(zbe::Rejected{r->message});
    if (const auto* op = std::get_if<PrivatePoolOp>(&env)) {
      // An unset rule means the operation is disabled, and one such transaction fails the whole
      // block.
      if (!rules.apply_private_pool_op) return platform::err(zbe::PrivatePoolDisabled{});
      if (auto s = rules.apply_private_pool_op(mutable_state(), *op, height); !s.ok())
        return platform::err(zbe::PoolRule{std::move(s).error()});
    } else if (const auto* t = std::get_if<UtxoTransfer>(&env)) {
      if (!rules.apply_utxo_transfer) return platform::err(zbe::TransfersDisabled{});
      if (auto s = rules.apply_utxo_transfer(mutable_state(), *t, height); !s.ok())
        return platform::err(zbe::TransferRule{s.error()});
    }
    // Publications only count through service carriers; classification found none here.
  }
  // With no operation applied, the result is the parent's own pointer, so such blocks share one
  // state.
  if (!state) return R(parent);
  return R(SharedZaviState(std::move(state)));
}

// The first state stored for a hash stays: a repeat insert neither replaces it nor moves it
// forward. Lookups do not reorder entries either, so eviction goes by insertion age.
void ZaviStateCache::insert_cached_state(const BlockHash& hash, std::uint32_t height, SharedZaviState state) {
  platform::MutexLock lock(mutex_);
  if (std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.hash == hash; })) return;
  entries_.push_front(Entry{hash, height, std::move(state)});
  while (entries_.size() > kCapacity) entries_.pop_back();
}

std::deque<ZaviStateCache::Entry> ZaviStateCache::snapshot() const {
  platform::MutexLock lock(mutex_);
  return entries_;
}

// Returns a copy of the entry, which stays usable after the cache evicts the original.
std::optional<ZaviStateCache::Entry> ZaviStateCache::find(const BlockHash& hash) const {
  platform::MutexLock lock(mutex_);
  for (const Entry& e : entries_)
    if (e.hash == hash) return e;
  return std::nullopt;
}

std::pair<std::optional<ZaviStateCache::Entry>, std::optional<ZaviStateCache::Entry>> ZaviStateCache::find_pair(
    const BlockHash& a, const BlockHash& b) const {
  // One lock covers both searches, so the pair reflects a single moment of the cache.
  platform::MutexLock lock(mutex_);
  std::optional<Entry> first, second;
  for (const Entry& e : entries_) {
    if (!first && e.hash == a) first = e;
    if (!second && e.hash == b) second = e;
  }
  return {first, second};
}

std::size_t ZaviStateCache::size() const {
  platform::MutexLock lock(mutex_);
  return entries_.size();
}

bool bitcoin_progress_between(const ZaviStateCache* cache, const BlockHash& parent, const BlockHash& child) {
  if (!cache) return false;
  auto [p, c] = cache->find_pair(parent, child);
  // False also covers a missing cache or entry. The sum is done in 64 bits so that a parent at
  // 4294967295 gives 4294967296 and cannot wrap to match a child at 0.
  if (!p || !c || std::uint64_t{p->height} + 1 != c->height) return false;
  return brelm_zavi::bitcoin_chain_extends(*c->state, *p->state);
}

}  // namespace norla_state::zavi
