#pragma once
// The subtree roots as the node binding hands them to the store binding (`SubtreeRootList::roots`): only
// the list of the `SubtreeRootList::pool` is filled.
#include <vector>

#include "components/database/write_ops.hpp"

namespace kirrow_core::sync {

struct NodeSubtreeRoots {
  using Tree = dravo_client_sqlite::wallet::commitment_tree::ShardRoot<
      dravo_client_sqlite::wallet::commitment_tree::VelmontNodeHash>;
  using ActionTree = dravo_client_sqlite::wallet::commitment_tree::ShardRoot<
      dravo_client_sqlite::wallet::commitment_tree::MerkleHashTesmara>;
  std::vector<Tree> velmont;
  std::vector<ActionTree> tesmara;
  std::vector<ActionTree> harvenel;
};

}  // namespace kirrow_core::sync
