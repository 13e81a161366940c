#pragma once
// The node's completed note commitment subtrees as the wallet's trees take them: (root, completing
// height) pairs in ascending subtree index, the indexes themselves left out.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kirrow_chain/tree_state.hpp"
#include "norla_state/response.hpp"
#include "platform/error_kinds.hpp"
#include "platform/result.hpp"

namespace kirrow_chain {

namespace subtree_root_error {
// A root that is not a canonical base-field encoding; `pool` is "tesmara" or "harvenel".
struct NonCanonical {
  static constexpr std::string_view kName = "NonCanonical";
  std::string pool;
  std::string message() const { return "non-canonical " + pool + " subtree root"; }
  std::string debug() const { return "NonCanonical { pool: \"" + pool + "\" }"; }
};
}  // namespace subtree_root_error

using SubtreeRootError = platform::ErrorKinds<subtree_root_error::NonCanonical>;

template <class Node>
using SubtreeRoots = std::vector<std::pair<Node, std::uint32_t>>;

// Velmont roots pass through unchanged.
SubtreeRoots<VelmontTreeNode> velmont_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::velmont::tree::Node> subtrees);
// A root that is not a canonical Moravi base-field encoding drops the whole list:
// "non-canonical tesmara subtree root" / "non-canonical harvenel subtree root".
[[nodiscard]] platform::Result<SubtreeRoots<TesmaraTreeNode>, SubtreeRootError> tesmara_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees);
[[nodiscard]] platform::Result<SubtreeRoots<TesmaraTreeNode>, SubtreeRootError> harvenel_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees);

}  // namespace kirrow_chain
