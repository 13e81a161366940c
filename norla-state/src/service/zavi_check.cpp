/*
 * Checks that a block's zAVI state can be worked out, and fetches the state at the tip.
 * ChainZaviBlocks presents a non-finalized chain and the finalized database as one run of blocks,
 * asking the chain first. check_block_zavi_state hands that view to the state computation, and
 * zavi_block_check turns its errors into validation errors.
 */
#include "norla_state/service/zavi_check.hpp"

namespace norla_state::service {

namespace nzd = finalized_state::norla_db;

std::optional<BlockHash> ChainZaviBlocks::hash_at_height(std::uint32_t height) const {
  if (auto h = chain_.hash_at_height(Height(height))) return h;
  // At or above the chain's root a miss is final, because the database must not answer for heights
  // that belong to this chain. If the chain holds 100 to 105, height 106 gives nothing while 99
  // goes to the database.
  if (!chain_.is_empty() && Height(height) >= chain_.non_finalized_root_height()) return std::nullopt;
  return finalized_.hash_at_height(height);
}

nzd::SharedHeader ChainZaviBlocks::header_at(std::uint32_t height) const {
  if (auto b = chain_.block_at_height(Height(height))) return b->block->header;
  if (!chain_.is_empty() && Height(height) >= chain_.non_finalized_root_height()) return nullptr;
  return finalized_.header_at(height);
}

// A hash names one block whatever the fork, so this lookup falls through to the database without
// the height guard.
nzd::SharedHeader ChainZaviBlocks::header_of(const BlockHash& hash) const {
  if (auto b = chain_.block_of_hash(hash)) return b->block->header;
  return finalized_.header_of(hash);
}

bool ChainZaviBlocks::coinbase_only(std::uint32_t height, const norla_chain::block::Header& header) const {
  if (auto b = chain_.block_at_height(Height(height))) return b->block->transactions.size() == 1;
  return finalized_.coinbase_only(height, header);
}

platform::Result<nzd::SharedChainBlock, finalized_state::BlockBodyError> ChainZaviBlocks::block_at(
    std::uint32_t height) const {
  if (auto b = chain_.block_at_height(Height(height))) return nzd::SharedChainBlock(b->block);
  // An absent block is a successful result holding a null pointer, so callers must test the
  // pointer as well as the result.
  if (!chain_.is_empty() && Height(height) >= chain_.non_finalized_root_height()) return nzd::SharedChainBlock();
  return finalized_.block_at(height);
}

platform::Result<void, nzd::ZaviStateError> check_block_zavi_state(const finalized_state::FinalizedDatabase& db,
                                                                  const non_finalized_state::Chain& chain,
                                                                  Height height, const BlockHash& hash) {
  if (!nzd::zavi_active_at(height.value)) return {};
  const auto in_chain = chain.height_of_hash(hash);
  // The block must already be in the chain, both by hash and by height, before its state is asked
  // for.
  if (!in_chain || !chain.block_at_height(*in_chain) || height.value == 0) {
    return platform::err(nzd::ZaviStateError::not_ready());
  }
  const ChainZaviBlocks blocks(chain, db);
  auto state = nzd::zavi_state_at(blocks, db.zavi_state_cache(), nzd::zavi_parameters(), height.value, hash);
  // Only success or failure matters here; the computed state itself is dropped.
  if (!state.ok()) return platform::err(std::move(state).error());
  return {};
}

platform::Status<ValidateContextError> zavi_block_check(const finalized_state::FinalizedDatabase& db,
                                                       const non_finalized_state::Chain& chain, Height height,
                                                       const BlockHash& hash) {
  auto r = check_block_zavi_state(db, chain, height, hash);
  if (r.ok()) return {};
  // This kind alone keeps its text; the other kinds become "not ready to be committed".
  if (r.error().kind == nzd::ZaviStateError::Kind::BrelmBtc) {
    return platform::err(ValidateContextError::brelm_btc(r.error().text));
  }
  return platform::err(ValidateContextError::not_ready_to_be_committed());
}

// Files the state cached for one hash under a second hash at the same height, sharing the pointer
// instead of applying the block again. Returns false if the known hash is not cached or its height
// differs.
bool alias_cached_state(zavi::ZaviStateCache& cache, Height height, const BlockHash& known_hash,
                        const BlockHash& new_hash) {
  const auto entry = cache.find(known_hash);
  if (!entry || entry->height != height.value) return false;
  cache.insert_cached_state(new_hash, height.value, entry->state);
  return true;
}

platform::Result<ZaviTipState, nzd::ZaviStateError> zavi_state_at_tip(const finalized_state::FinalizedDatabase& db,
                                                                   const non_finalized_state::Chain* best,
                                                                   const std::optional<BlockHash>& expected) {
  const auto params = std::optional<nzd::ZaviParameters>(nzd::zavi_parameters());
  platform::Result<nzd::ZaviStateAtTip, nzd::ZaviStateError> at = platform::err(nzd::ZaviStateError::not_ready());
  BlockHash tip_hash;
  if (best != nullptr && !best->is_empty()) {
    tip_hash = best->non_finalized_tip_hash();
    const ChainZaviBlocks blocks(*best, db);
    at = nzd::zavi_state_at_tip(db.network(), nzd::ZaviTip{best->non_finalized_tip_height().value, tip_hash}, blocks,
                                db.zavi_state_cache(), params, expected);
  } else {
    at = nzd::zavi_state_at_tip(db, params, expected);
    if (at.ok()) {
      // The database overload yields a height but no hash, so the hash is looked up afterwards,
      // and a miss counts as not ready.
      const auto h = db.hash_at_height(Height(at.value().height));
      if (!h) return platform::err(nzd::ZaviStateError::not_ready());
      tip_hash = *h;
    }
  }
  if (!at.ok()) return platform::err(std::move(at).error());
  return ZaviTipState{zavi::ZaviTipRef{at.value().height, tip_hash}, at.value().state};
}

}  // namespace norla_state::service
