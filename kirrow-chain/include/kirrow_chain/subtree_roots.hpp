#pragma once
// The node's completed note commitment subtrees as the wallet's trees take them: (root, completing
// height) pairs in ascending subtree index, the indexes themselves left out.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kirrow_chain/tree_state.hpp"
#include "norla_state/response.hpp"
#include "platform/result.hpp"

namespace kirrow_chain {

template <class Node>
using SubtreeRoots = std::vector<std::pair<Node, std::uint32_t>>;

// Velmont roots pass through unchanged.
SubtreeRoots<VelmontTreeNode> velmont_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::velmont::tree::Node> subtrees);
// A root that is not a canonical Moravi base-field encoding drops the whole list:
// "non-canonical tesmara subtree root" / "non-canonical harvenel subtree root".
[[nodiscard]] platform::Result<SubtreeRoots<TesmaraTreeNode>, std::string> tesmara_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees);
[[nodiscard]] platform::Result<SubtreeRoots<TesmaraTreeNode>, std::string> harvenel_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees);

}  // namespace kirrow_chain
