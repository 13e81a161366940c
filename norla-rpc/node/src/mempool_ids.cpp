/*
 * Hashes mempool identifiers for hash tables and computes the weight used for eviction.
 */
#include "norla_rpc/node/mempool_ids.hpp"

#include <cstring>

namespace norla_rpc::node::mempool {

std::size_t TxHashHasher::operator()(const TxHash& h) const noexcept {
  // Transaction ids are hash outputs, so any 8 of their bytes are already uniform.
  std::size_t v = 0;
  std::memcpy(&v, h.bytes.data(), sizeof v);
  return v;
}

std::size_t Bytes32Hasher::operator()(const norla_chain::transaction::Bytes32& b) const noexcept {
  std::size_t v = 0;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

// Transactions that share an id but differ in their witness digest should land in different
// buckets. Multiplying first keeps a digest word equal to the id word from cancelling to zero.
std::size_t UnminedTxKeyHasher::operator()(const UnminedTxKey& k) const noexcept {
  std::size_t v = TxHashHasher{}(k.id);
  if (k.kind == UnminedTxKey::Kind::Witnessed) {
    std::size_t a = 0;
    std::memcpy(&a, k.auth_digest.bytes.data(), sizeof a);
    v ^= a * 0x9E3779B97F4A7C15ull;
  }
  return v;
}

std::uint64_t VerifiedMempoolTx::eviction_weight() const {
  std::uint64_t w = cost();
  // A fee exactly equal to drp317_fee takes no penalty.
  if (accepted.fee.value() < accepted.unmined.drp317_fee.value()) w += kEvictionWeightPenalty;
  return w;
}

}  // namespace norla_rpc::node::mempool
