/*
 * Turns the state's subtree records into lists of root and end height, kept in the map's order.
 * Velmont roots are copied byte for byte and cannot be refused, while the other two pools share a
 * conversion that can fail.
 */
#include "kirrow_chain/subtree_roots.hpp"

namespace kirrow_chain {

// The index is dropped, so a caller has to know where its range began: if the map starts at index
// 4, that subtree is entry 0 here.
SubtreeRoots<VelmontTreeNode> velmont_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::velmont::tree::Node> subtrees) {
  SubtreeRoots<VelmontTreeNode> out;
  out.reserve(subtrees.size());
  for (auto& [index, data] : subtrees) {
    (void)index;
    out.emplace_back(VelmontTreeNode{velmont_crypto::Node{data.root.bytes()}}, data.end_height.value);
  }
  return out;
}

namespace {

// One refused root discards the whole list, so a caller never sees a partial one. An empty map
// gives an empty list, not an error.
platform::Result<SubtreeRoots<TesmaraTreeNode>, SubtreeRootError> action_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees, const char* pool) {
  SubtreeRoots<TesmaraTreeNode> out;
  out.reserve(subtrees.size());
  for (auto& [index, data] : subtrees) {
    (void)index;
    // The record's encoding of the field element, read back as the pool's Merkle hash (which refuses a
    // value not below the modulus).
    auto node = TesmaraTreeNode::from_bytes(data.root.bytes());
    if (!node) return platform::err(SubtreeRootError(subtree_root_error::NonCanonical{pool}));
    out.emplace_back(*node, data.end_height.value);
  }
  return out;
}

}  // namespace

// Both pools use the same node type, so the label in the error is what tells them apart.
platform::Result<SubtreeRoots<TesmaraTreeNode>, SubtreeRootError> tesmara_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees) {
  return action_subtree_roots(std::move(subtrees), "tesmara");
}

platform::Result<SubtreeRoots<TesmaraTreeNode>, SubtreeRootError> harvenel_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees) {
  return action_subtree_roots(std::move(subtrees), "harvenel");
}

}  // namespace kirrow_chain
