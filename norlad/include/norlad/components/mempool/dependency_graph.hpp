#pragma once
// Which mempool transactions spend outputs of which other mempool transactions, by mined id, so that
// removing a transaction also removes everything built on it.
#include <cstddef>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"

namespace norlad::components::mempool {

struct TxHashHasher {
  std::size_t operator()(const norla_chain::transaction::Hash& h) const noexcept;
};

struct Bytes32Hasher {
  std::size_t operator()(const norla_chain::transaction::Bytes32& b) const noexcept;
};

using TxHash = norla_chain::transaction::Hash;
using TxHashSet = std::unordered_set<TxHash, TxHashHasher>;
using TxLinks = std::unordered_map<TxHash, TxHashSet, TxHashHasher>;

class DependencyGraph {
 public:
  // Records that `child` spends the given member outputs; nothing for an empty list.
  void add_edges(const TxHash& child, std::span<const norla_chain::transparent::OutPoint> spent_member_outputs);
  // Takes out the links of `id` and of everything below it; returns its direct and indirect children.
  TxHashSet remove_descendants(const TxHash& id);
  // Children of mined transactions stay, but no longer depend on them.
  void forget_mined_parents(const TxHashSet& mined);
  void clear();

  const TxHashSet* parents(const TxHash& child) const;
  const TxLinks& parents_of() const { return parents_of_; }
  const TxLinks& children_of() const { return children_of_; }

 private:
  TxLinks parents_of_;
  TxLinks children_of_;
};

}  // namespace norlad::components::mempool
