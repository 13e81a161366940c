/*
 * Walks from a block down through its ancestors, one height per call, reading the non-finalized
 * chain that holds it first and the finalized state after that. Both reading methods advance the
 * same cursor, so a height read as a header is not returned again as a block.
 */
#include "norla_state/service/read.hpp"

namespace norla_state::service::read {

platform::Result<std::shared_ptr<const norla_chain::block::Block>, finalized_state::BlockBodyError>
AncestorBlocks::next() {
  using SharedBlock = std::shared_ptr<const norla_chain::block::Block>;
  if (!next_) return SharedBlock();
  const Height h = *next_;
  SharedBlock found;
  if (chain_) {
    if (auto b = chain_->block_at_height(h)) found = b->block;
  }
  if (!found) {
    auto stored = db_.block_at(h);
    // An error returns before the cursor moves, so a repeated call tries the same height again.
    if (!stored.ok()) return platform::err(stored.error());
    found = std::move(stored).value();
  }
  step_below(h);
  return found;
}

std::shared_ptr<const norla_chain::block::Header> AncestorBlocks::next_header() {
  if (!next_) return nullptr;
  const Height h = *next_;
  std::shared_ptr<const norla_chain::block::Header> found;
  if (chain_) {
    if (auto b = chain_->block_at_height(h)) found = b->block->header;
  }
  if (!found) found = db_.header_at(h);
  step_below(h);
  return found;
}

void AncestorBlocks::step_below(Height h) {
  next_ = h.previous();
  // Below the chain's root only the finalized state holds the ancestors.
  if (chain_ && (!next_ || !chain_->block_at_height(*next_))) chain_.reset();
}

AncestorBlocks any_ancestor_blocks(const NonFinalizedState& non_finalized, const FinalizedDatabase& db,
                                   const Hash& hash) {
  SharedChain chain = non_finalized.find_chain(hash);
  // If neither side knows the hash, the height is empty and the first read returns null.
  const std::optional<Height> height = chain ? chain->height_of_hash(hash) : db.height_of_hash(hash);
  return AncestorBlocks(db, std::move(chain), height);
}

}  // namespace norla_state::service::read
