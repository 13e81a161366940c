#pragma once
// Transaction ids and sets of them, and a verified mempool transaction, as the mempool answers with them.
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transaction/unmined.hpp"
#include "norla_chain/transparent/transparent.hpp"

namespace norla_rpc::node::mempool {

struct TxHashHasher {
  std::size_t operator()(const norla_chain::transaction::Hash& h) const noexcept;
};

struct Bytes32Hasher {
  std::size_t operator()(const norla_chain::transaction::Bytes32& b) const noexcept;
};

using TxHash = norla_chain::transaction::Hash;
using TxHashSet = std::unordered_set<TxHash, TxHashHasher>;
using TxLinks = std::unordered_map<TxHash, TxHashSet, TxHashHasher>;

using UnminedTxKey = norla_chain::transaction::MempoolTxId;
using norla_chain::transparent::OutPoint;

struct UnminedTxKeyHasher {
  std::size_t operator()(const UnminedTxKey& k) const noexcept;
};
using UnminedTxKeySet = std::unordered_set<UnminedTxKey, UnminedTxKeyHasher>;

inline constexpr std::uint64_t kEvictionWeightPenalty = 40'000;

// A transaction as the verifier accepted it, plus what the mempool records when it stores it.
struct VerifiedMempoolTx {
  norla_chain::transaction::AcceptedMempoolTx accepted;
  std::optional<std::chrono::system_clock::time_point> time_added;
  std::optional<std::uint32_t> height;

  const norla_chain::transaction::UnminedTx& unmined() const { return accepted.unmined; }
  const norla_chain::transaction::Transaction& transaction() const { return *accepted.unmined.transaction; }
  const UnminedTxKey& id() const { return accepted.unmined.id; }
  const TxHash& mined_id() const { return accepted.unmined.id.mined_id(); }
  // max(size, 10,000).
  std::uint64_t cost() const { return norla_chain::transaction::accepted_tx_cost(accepted); }
  // The cost, plus a penalty when the fee paid is below the conventional fee.
  std::uint64_t eviction_weight() const;
};

}  // namespace norla_rpc::node::mempool
