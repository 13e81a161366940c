#pragma once
// Which mempool transactions spend outputs of which other mempool transactions, by mined id, so that
// removing a transaction also removes everything built on it.
#include <cstddef>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "norla_chain/transaction/transaction.hpp"
#include "norla_chain/transparent/transparent.hpp"
#include "norla_rpc/node/mempool_ids.hpp"

namespace norlad::components::mempool {

// The mempool's request, answer and error types are the RPC's view of it.
using namespace norla_rpc::node::mempool;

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
