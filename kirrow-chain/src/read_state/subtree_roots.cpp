#include "kirrow_chain/subtree_roots.hpp"

namespace kirrow_chain {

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

platform::Result<SubtreeRoots<TesmaraTreeNode>, std::string> action_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees, const char* message) {
  SubtreeRoots<TesmaraTreeNode> out;
  out.reserve(subtrees.size());
  for (auto& [index, data] : subtrees) {
    (void)index;
    // The record's encoding of the field element, read back as the pool's Merkle hash (which refuses a
    // value not below the modulus).
    auto node = TesmaraTreeNode::from_bytes(data.root.bytes());
    if (!node) return platform::err(std::string(message));
    out.emplace_back(*node, data.end_height.value);
  }
  return out;
}

}  // namespace

platform::Result<SubtreeRoots<TesmaraTreeNode>, std::string> tesmara_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees) {
  return action_subtree_roots(std::move(subtrees), "non-canonical tesmara subtree root");
}

platform::Result<SubtreeRoots<TesmaraTreeNode>, std::string> harvenel_subtree_roots(
    norla_state::response::SubtreeMap<norla_chain::tesmara::Node> subtrees) {
  return action_subtree_roots(std::move(subtrees), "non-canonical harvenel subtree root");
}

}  // namespace kirrow_chain
