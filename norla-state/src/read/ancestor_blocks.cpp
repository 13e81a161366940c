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
    if (!stored.ok()) return platform::err(stored.error());
    found = std::move(stored).value();
  }
  next_ = h.previous();
  // Below the chain's root only the finalized state holds the ancestors.
  if (chain_ && (!next_ || !chain_->block_at_height(*next_))) chain_.reset();
  // A missing block ends the walk: nothing older can be reached without it.
  if (!found) next_.reset();
  return found;
}

AncestorBlocks any_ancestor_blocks(const NonFinalizedState& non_finalized, const FinalizedDatabase& db,
                                   const Hash& hash) {
  SharedChain chain = non_finalized.find_chain(hash);
  const std::optional<Height> height = chain ? chain->height_of_hash(hash) : db.height_of_hash(hash);
  return AncestorBlocks(db, std::move(chain), height);
}

}  // namespace norla_state::service::read
