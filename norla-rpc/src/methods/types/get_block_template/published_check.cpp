/*
 * Verifies a published template by turning it into a real block and running it through proposal
 * verification. The check first waits until the best tip is the template's parent, then builds,
 * serializes and verifies the block. An accepted block is remembered in the proposal cache
 * together with its bytes, and each way of failing has its own error type.
 */
#include "norla_rpc/methods/types/get_block_template/published_check.hpp"

namespace norla_rpc {

platform::Result<norla_chain::block::Block, norla_chain::SerializationError> block_from_template(
    const BlockTemplate& t, const norla_chain::parameters::Network& network) {
  // The header-building conversion already exists for the reuse record; feed it the same fields.
  GetBlockTemplate g;
  g.version = t.version;
  g.height = t.height;
  g.previous_block_hash.bytes = t.previous_block_hash;
  g.default_roots.merkle_root = t.default_roots.merkle_root;
  g.default_roots.chain_history_root = t.default_roots.chain_history_root;
  g.default_roots.auth_data_root = t.default_roots.auth_data_root;
  g.default_roots.block_commitments_hash = t.default_roots.block_commitments_hash;
  g.bits = norla_chain::work::CompactDifficulty(t.bits);
  g.coinbase_txn.data = t.coinbase_txn.data;
  g.transactions.reserve(t.transactions.size());
  // Only the serialized data of each transaction is carried over, in template order, which has to
  // match the order behind the merkle root copied above.
  for (const auto& tx : t.transactions) g.transactions.push_back({tx.data});
  g.cur_time = norla_chain::DateTime32(t.cur_time);
  g.min_time = norla_chain::DateTime32(t.min_time);
  g.max_time = norla_chain::DateTime32(t.max_time);
  return proposal_block_from_template(g, TimeSource::cur_time(), network);
}

platform::Status<PublishedCheckError> check_published_template(const BlockTemplate& t,
                                                               const norla_chain::parameters::Network& network,
                                                               PublishedCheckServices& services, ProposalCache& cache) {
  // A loop, because a tip change may land on a block other than the parent. It ends on a match or
  // when the wait itself fails.
  while (services.best_tip_hash() != t.previous_block_hash) {
    if (!services.wait_best_tip_changed()) return platform::err(PublishedCheckError(published_check_error::TipNotReached{}));
  }
  auto block = block_from_template(t, network);
  if (!block.ok()) return platform::err(PublishedCheckError(published_check_error::Block{std::move(block).error()}));
  // The bytes must be taken before the next line moves the block's contents away.
  const auto bytes = norla_chain::block::block_to_bytes(*block);
  auto shared = std::make_shared<const norla_chain::block::Block>(std::move(*block));
  // A returned value is the reason for rejection; an empty result means the block was accepted.
  if (auto rejected = services.verify_proposal(shared))
    return platform::err(PublishedCheckError(published_check_error::Rejected{std::move(*rejected)}));
  // Reached only after acceptance, so this function does not put a rejected block into the cache.
  cache.remember(*shared, bytes);
  return {};
}

}  // namespace norla_rpc
